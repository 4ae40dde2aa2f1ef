// Training against a scripted server: the start, the player's actions and the bot's turns,
// the health refresh with its feedback, the end of a fight, the guided fight's gates and the
// manual's swipes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "client/memory/components.hpp"
#include "client/pet/components.hpp"
#include "client/training/components.hpp"
#include "client/training/systems.hpp"
#include "engine/ecs/events.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/sprite.hpp"
#include "tests/support/game_fixture.hpp"

namespace kivo::testing {
namespace {

using namespace kivo::training;
using engine::ecs::Entity;
using engine::ecs::Exclude;
using engine::ecs::Include;
using memory::DisplayEndGameComponent;
using pet::ActiveMarker;

// Root of the paths given to obj(), text() and interactable(), so the tests below name objects
// relative to the training room.
constexpr const char* kRoom = "Game/Training/Content/TrainingRoom";
// The one card the scripted server deals, to the player and the bot alike. Its Name picks the
// pictures Training/Punch and Training/PunchInfo, and a slot whose object is called "Punch" is
// therefore one that has been drawn into.
constexpr const char* kCard =
    R"({"Name":"Punch","TypeAction":"Attack","Damage":10,"Effect":{"TypeEffect":"None","Rounds":0,"Value":0},"Description":"A quick punch"})";

// The scripted replies read player_hp, bot_hp and reward when a call arrives, so a test steers a
// running fight by assigning these fields; nothing has to be scripted again.
class Training : public GameFixture {
protected:
    // Health as a fraction of the full bar: 1 is full, 0 is none.
    double player_hp = 1, bot_hp = 1;
    // What rpcCheckEndTraining answers: -1 while the fight goes on, 0 for a lost one, and the
    // amount won (40 in the tests below) for a victory.
    int reward = -1;

    void SetUp() override {
        // Some tests call TearDown() and SetUp() again for each case. A new server drops the call
        // counts and scripted replies of the case before, and the fields are reset by hand because
        // the fixture object itself lives on.
        server = std::make_shared<ScriptedServer>();
        player_hp = bot_hp = 1;
        reward = -1;
        GameFixture::SetUp();
        server->on("rpcGetTutorialStep", Reply::text("\"End\""));
        server->on("rpcStartGame", Reply::text("true"));
        server->on("rpcTakeCard", Reply::text(kCard));
        server->on("rpcAttack", Reply::text("\"Hit\""));
        server->on("rpcSetBlock", Reply::text("true"));
        // The lambda keeps this, not a value: a health assigned after SetUp is what the next query
        // returns.
        server->on("rpcGetPlayerHp", Reply::fn([this](const std::string&) { return num(player_hp); }));
        server->on("rpcGetBotHp", Reply::fn([this](const std::string&) { return num(bot_hp); }));
        server->on("rpcCheckEndTraining", Reply::fn([this](const std::string&) { return std::to_string(reward); }));
    }
    static std::string num(double v) {
        char b[32];
        // Three decimals keep a case such as 0.333 apart from 0.33; snprintf cuts the text at the
        // buffer's size.
        std::snprintf(b, sizeof b, "%.3f", v);
        return b;
    }

    // Into the room and a fight: the player holds the dealt card and the bot has drawn once.
    void enter() {
        start_game();
        // An ASSERT leaves only the function it stands in, so it needs a void helper, and a
        // failure here ends enter() while the calling test runs on.
        ASSERT_TRUE(click("OpenTraining"));
    }
    // Returns with one card on each side and two rpcTakeCard calls made, the deal and the bot's
    // first draw. Tests that count draws start from that 2.
    void start_fight() {
        enter();
        ASSERT_TRUE(click("OnStartTraining"));
        ASSERT_TRUE(step_until([&] { return player_turn() && bot_cards() == 1; }, 5)) << "the bot did not draw";
    }
    // Puts the click straight into the world and runs one step, with no result to check. The tests
    // use it for actions that should be refused, so that the systems have to turn the click down
    // themselves even when the button is dimmed.
    void emit(const char* widget) {
        engine::ecs::emit_widget_event(world(), engine::ecs::EventKind::Click, widget, nullptr, {0, 0});
        step();
    }

    // Counts the entities that carry every one of the listed components at the moment of the call.
    template <class... I>
    std::size_t count() { return world().filter<Include<I...>>().size(); }
    // Both sides' slots carry TrainingCardComponent and stay in the world when empty; ActiveMarker
    // makes a slot a held card and BotMarker makes it the bot's. Without the Exclude the bot's
    // cards would be counted here too.
    std::size_t player_cards() { return world().filter<Include<TrainingCardComponent, ActiveMarker>, Exclude<BotMarker>>().size(); }
    std::size_t bot_cards() { return count<TrainingCardComponent, BotMarker, ActiveMarker>(); }
    // The player may move: no bot turn owed and no move (the bot's last draw too) waiting for the server.
    bool player_turn() {
        // All three are needed. While a block waits for its reply there is no BotQueueMarker yet,
        // so an empty queue alone would report the turn as ready too early; the dimmed Block
        // button covers that wait.
        return count<BotQueueMarker>() == 0 && text("GameInterface/TurnDisplay/TurnDisplayText") == "Player's turn" &&
               interactable("Block");
    }
    // Steps until the bot has played its owed turn and the player may move again.
    void bot_moves() { ASSERT_TRUE(step_until([&] { return player_turn(); }, 6)) << "the bot's turn did not end"; }

    // The helpers below dereference the result at once, so a path has to name an object that
    // exists in the room.
    engine::scene::Object* obj(const std::string& path) { return find(std::string(kRoom) + "/" + path); }
    std::string text(const std::string& path) { return obj(path)->text->content; }
    // Takes the first match, so the game must have been started before this or bars() is called.
    Entity manager() { return world().filter<Include<TrainingManagerComponent>>()[0]; }
    Entity bars() { return world().filter<Include<HealthBarComponent>>()[0]; }
    // The end window's texts sit on the same entity as the training manager.
    DisplayEndGameComponent& ends() { return world().pool<DisplayEndGameComponent>().get(manager()); }
    HealthBarComponent& hb() { return world().pool<HealthBarComponent>().get(bars()); }
    // Counts log lines that equal "DisplayResult" exactly. The log grows over a test, so a test
    // with several cases compares with a count taken beforehand.
    std::size_t results() {
        auto l = logs();
        return static_cast<std::size_t>(std::count(l.begin(), l.end(), std::string("DisplayResult")));
    }
    bool interactable(const char* button) { return obj("GameInterface/" + std::string(button))->button->interactable; }
};

TEST_F(Training, AStartResetsTheStatisticsDealsOneCardAndTheBotAnswers) {
    enter();
    auto& d = ends();
    // Every statistic, the bar and the old health are given wrong values first; otherwise the
    // zeros and ones expected after the start could simply be the values the scene began with.
    for (auto* t : {d.NumberBeatsWin, d.MaxDamageWin, d.NumberOfBlocksWin, d.RewardWin, d.NumberBeatsLose, d.MaxDamageLose,
                    d.NumberOfBlocksLose})
        t->text->content = "9";
    hb().PlayerHealthbar->position.x = -300;
    hb().OldHpBot = 0.2f;
    ASSERT_TRUE(click("OnStartTraining"));
    // Stops as soon as the turn is owed to the bot, before it has drawn: the checks on the
    // player's deal below would otherwise see the bot's rpcTakeCard as the last one.
    ASSERT_TRUE(step_until([&] { return count<BotQueueMarker>() == 1; }, 2)) << "the turn did not pass to the bot";
    step();
    EXPECT_TRUE(obj("GameInterface")->active_self());
    EXPECT_FALSE(obj("StartTraining")->active_self());
    for (auto* t : {d.NumberBeatsWin, d.MaxDamageWin, d.NumberOfBlocksWin, d.RewardWin, d.NumberBeatsLose, d.MaxDamageLose,
                    d.NumberOfBlocksLose})
        EXPECT_EQ(t->text->content, "0") << t->name();
    EXPECT_EQ(hb().PlayerHealthbar->position.x, 0);
    EXPECT_EQ(hb().OldHpBot, 1);
    EXPECT_EQ(player_cards(), 1u);
    // The player's calls carry "True"; the bot's attack, in a later test, carries "False".
    EXPECT_EQ(server->last("rpcTakeCard")->payload, "True");
    // The card's face, its info picture and texts; then the bot's turn.
    const auto slot = world().pool<TrainingCardComponent>().get(
        world().filter<Include<TrainingCardComponent, ActiveMarker>, Exclude<BotMarker>>()[0]);
    EXPECT_EQ(slot.Card->name(), "Punch");
    EXPECT_EQ(slot.Card->image->sprite, engine::scene::load_sprite("Training/Punch"));
    EXPECT_EQ(slot.DescriptionImage->image->sprite, engine::scene::load_sprite("Training/PunchInfo"));
    EXPECT_EQ(slot.EffectDescription->text->content, "A quick punch");
    EXPECT_EQ(text("GameInterface/TurnDisplay/TurnDisplayText"), "Enemy's turn");
    EXPECT_FALSE(interactable("Block"));
    bot_moves();
    ASSERT_EQ(bot_cards(), 1u);
    ASSERT_TRUE(step_until([&] { return server->count("rpcTakeCard") == 2; }, 2));
    step();
    // The slot's object already has the card's name while its picture is still Training/Shirt. The
    // test of the bot's attack relies on this name to pick out the slots that were drawn.
    const auto bot = world().pool<TrainingCardComponent>().get(world().filter<Include<TrainingCardComponent, BotMarker, ActiveMarker>>()[0]);
    EXPECT_EQ(bot.Card->image->sprite, engine::scene::load_sprite("Training/Shirt")) << "the bot's card stays face down";
    EXPECT_EQ(bot.Card->name(), "Punch");
    EXPECT_TRUE(interactable("Block"));
    EXPECT_TRUE(interactable("Attack"));
    EXPECT_TRUE(interactable("TakeCard"));
}

TEST_F(Training, ARefusedStartWithLittleSleepShowsNoFight) {
    enter();
    server->on("rpcStartGame", Reply::text("false"));
    // The server's "false" comes together with a sleep bar at a fifth. The log line at the end
    // tells a refusal apart from a click that did nothing at all.
    for (Entity e : world().filter<Include<pet::DisplayStateKivoComponent>>())
        world().pool<pet::DisplayStateKivoComponent>().get(e).Sleep->image->fill_amount = 0.2f;
    ASSERT_TRUE(click("OnStartTraining"));
    step(2);
    EXPECT_FALSE(obj("GameInterface")->active_self());
    EXPECT_EQ(player_cards(), 0u);
    EXPECT_TRUE(logged("StartTrainingSystem: the server refused the fight"));
}

TEST_F(Training, ClicksDuringABotTurnChangeNothing) {
    start_fight();
    ASSERT_TRUE(click("OnTakeCardTraining"));  // the bot's turn begins once the card is in
    // A queue entry that also has ActiveMarker is a bot turn already under way, not one that is
    // merely owed.
    ASSERT_TRUE(step_until([&] { return count<BotQueueMarker, ActiveMarker>() == 1; }, 2));
    const auto calls = server->calls.size();
    for (const char* w : {"OnTakeCardTraining", "OnSetBlockTraining", "OnStartAttackTraining"}) emit(w);
    EXPECT_EQ(player_cards(), 2u);
    EXPECT_EQ(ends().NumberOfBlocksWin->text->content, "0");
    EXPECT_EQ(ends().NumberBeatsWin->text->content, "0");
    // Only blocks and attacks are looked for among the new calls, because the bot's own
    // rpcTakeCard may fall into the same stretch. With one card in hand the bot draws, so an
    // rpcAttack here could not be its own.
    for (std::size_t i = calls; i < server->calls.size(); ++i)
        EXPECT_TRUE(server->calls[i].id != "rpcSetBlock" && server->calls[i].id != "rpcAttack") << server->calls[i].id;
}

TEST_F(Training, TheHandHoldsThreeAndTheTakeButtonGoesOffWhileTheThirdIsDrawn) {
    start_fight();
    ASSERT_TRUE(click("OnTakeCardTraining"));
    bot_moves();
    // With a reply that never comes, the checks below see the state between the click and the
    // card's arrival: the slot already counts as held, 1 dealt + 1 drawn + 1 waiting = 3.
    server->on("rpcTakeCard", Reply::hang());
    ASSERT_TRUE(click("OnTakeCardTraining"));
    EXPECT_EQ(player_cards(), 3u);
    EXPECT_FALSE(interactable("TakeCard")) << "off before the card's picture arrives";
    EXPECT_FALSE(interactable("Attack")) << "no second action while the draw waits for the server";
    emit("OnTakeCardTraining");  // a full hand takes nothing
    EXPECT_EQ(player_cards(), 3u);
    // No draw request is left over either, so the refused click cannot turn into a card later.
    EXPECT_EQ(count<TakeCardComponent>(), 0u);
}

TEST_F(Training, BlocksAndHitsAreCountedOnBothWindows) {
    start_fight();
    ASSERT_TRUE(click("OnSetBlockTraining"));
    EXPECT_EQ(server->last("rpcSetBlock")->payload, "True");
    // The win and the lose window have texts of their own, and which one will be shown is open
    // until the end, so each count has to reach both.
    EXPECT_EQ(ends().NumberOfBlocksWin->text->content, "1");
    EXPECT_EQ(ends().NumberOfBlocksLose->text->content, "1");
    bot_moves();
    ASSERT_TRUE(click("OnStartAttackTraining"));
    EXPECT_EQ(ends().NumberBeatsWin->text->content, "1");
    EXPECT_EQ(ends().NumberBeatsLose->text->content, "1");
    // The attack spends the whole hand, and its call may go out some steps after the click, so
    // both are waited for together.
    ASSERT_TRUE(step_until([&] { return server->count("rpcAttack") == 1 && player_cards() == 0; }, 2));
    EXPECT_EQ(server->last("rpcAttack")->payload, "True");
}

// The bot draws while it has a free slot and attacks with a full hand; while the tutorial runs,
// with one slot still free. A bot attack answered "BlockFall" takes the player's hand too.
TEST_F(Training, TheBotDrawsUntilItsSlotsAreFullThenRevealsAndAttacks) {
    // With three slots and the tutorial over, turns 1, 2 and 3 are draws (1, 2, 3 cards) and turn
    // 4 is the attack. During the tutorial one slot stays free: turns 1 and 2 draw, and turn 3
    // attacks with two cards.
    struct Case { const char* step; const char* reply; int attack_on_turn; bool player_hand_lost; };
    for (const Case c : {Case{"\"End\"", "\"Block\"", 4, false}, Case{"\"Satiety\"", "\"BlockFall\"", 3, true}}) {
        SCOPED_TRACE(c.step);
        TearDown();
        SetUp();
        // These replies replace the ones SetUp has just scripted on the new server, so they come
        // after it and before the fight starts.
        server->on("rpcGetTutorialStep", Reply::text(c.step));
        server->on("rpcAttack", Reply::text(c.reply));
        start_fight();  // bot turn 1: a draw
        for (int turn = 2; turn < c.attack_on_turn; ++turn) {
            // A block passes the turn without using or adding a card. The player's hand therefore
            // stays at the one dealt card, which the check after the attack counts on.
            ASSERT_TRUE(click("OnSetBlockTraining"));
            bot_moves();
            EXPECT_EQ(bot_cards(), static_cast<std::size_t>(turn));
            EXPECT_EQ(server->count("rpcAttack"), 0);
        }
        ASSERT_TRUE(click("OnSetBlockTraining"));
        bot_moves();
        ASSERT_TRUE(step_until([&] { return server->count("rpcAttack") == 1 && bot_cards() == 0; }, 2));
        EXPECT_EQ(server->last("rpcAttack")->payload, "False");
        EXPECT_EQ(player_cards(), c.player_hand_lost ? 0u : 1u);
        // The filter leaves out ActiveMarker on purpose: the slots are already released after the
        // attack, but their objects still show the last picture.
        for (Entity e : world().filter<Include<TrainingCardComponent, BotMarker>>()) {
            const auto* card = world().pool<TrainingCardComponent>().get(e).Card;
            if (card->name() != "Punch") continue;  // never drawn
            EXPECT_EQ(card->image->sprite, engine::scene::load_sprite("Training/Punch")) << "revealed before the attack";
        }
    }
}

TEST_F(Training, ABotWithoutHealthSkipsItsTurn) {
    start_fight();
    // The reward stays -1, so the fight is not over; the turn just comes back to the player with
    // no draw and no attack sent.
    bot_hp = 0;
    const int draws = server->count("rpcTakeCard");
    ASSERT_TRUE(click("OnSetBlockTraining"));
    bot_moves();
    EXPECT_EQ(server->count("rpcTakeCard"), draws);
    EXPECT_EQ(server->count("rpcAttack"), 0);
}

// One health refresh: bars, texts, stickers, floating numbers, masks, statistics and the end.
TEST_F(Training, AHealthRefreshShowsWhatEachSideLost) {
    // The old healths are planted and the new ones answered by the server, so each row is one
    // change. An object or text that should stay as it was is recognised by the value put there
    // before the refresh: width -1 or an empty text.
    struct Case {
        const char* what;
        double oldP, oldB, p, b;
        int reward;
        const char* playerText; const char* enemyText;
        const char* sticker;  // shown, or "" for none
        const char* stickerText;
        const char* floatPlayer;  // EnemyDamage text (the player's loss), "" when not animated
        const char* floatBot;     // PlayerDamage text (the bot's loss)
        double playerMask, botMask;  // mask widths as fractions of the bar, -1 untouched
        const char* maxDamage; const char* rewardWin; bool ends;
    };
    // Losses are cut to whole percent while masks keep the fraction: 0.5 to 0.333 is a loss of
    // 0.167, shown as "16%" with a mask of 0.167. A gain is a negative loss, 0.5 - 0.6 giving
    // "-10%", and has no mask. When both lose, the bot's attack sticker is the one shown. The
    // highest damage counts only what the bot lost, so the row with 10% and 30% gives "30".
    const std::vector<Case> cases = {
        {"the bot hit", 1, 1, 1, 0.75, -1, "(100%)", "(75%)", "PlayerAttackSticker", "25%", "", "25%", -1, 0.25, "25", "0", false},
        {"the player healed", 0.5, 1, 0.6, 1, -1, "(60%)", "(100%)", "PlayerDefSticker", "", "-10%", "", -1, -1, "0", "0", false},
        {"a third", 0.5, 1, 0.333, 1, -1, "(33%)", "(100%)", "BotAttackSticker", "16%", "16%", "", 0.167, -1, "0", "0", false},
        {"both lost", 0.8, 0.9, 0.7, 0.6, -1, "(70%)", "(60%)", "BotAttackSticker", "10%", "10%", "30%", 0.1, 0.3, "30", "0", false},
        {"a loss", 0.2, 0.5, 0, 0.5, 0, "(0%)", "(50%)", "", "", "20%", "", 0.2, -1, "0", "0", true},
        {"a win", 0.5, 0.1, 0.5, 0, 40, "(50%)", "(0%)", "", "", "", "10%", -1, 0.1, "10", "40", true},
    };
    start_fight();
    // The bar's full width, by which the mask widths are divided to compare them with the
    // fractions in the table.
    const float width = hb().PlayerHealthbar->rect_size().x;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hb().OldHpPlayer = static_cast<float>(c.oldP);
        hb().OldHpBot = static_cast<float>(c.oldB);
        player_hp = c.p;
        bot_hp = c.b;
        reward = c.reward;
        for (auto* t : {ends().MaxDamageWin, ends().RewardWin}) t->text->content = "0";
        for (auto* m : {hb().PlayerDamageMask, hb().EnemyDamageMask}) m->set_rect_size({-1, 52});
        for (auto* t : {hb().PlayerDamage, hb().EnemyDamage}) t->text->content = "";
        // One fight serves all rows, so calls and results pile up; only the growth since here
        // belongs to the current row.
        const int checks = server->count("rpcCheckEndTraining");
        const auto results_before = results();
        // Putting the marker on the bars' entity asks for a refresh without playing a move, which
        // keeps turns and cards out of the picture.
        world().pool<UpdateHpMarker>().add(bars());
        ASSERT_TRUE(step_until([&] { return server->count("rpcCheckEndTraining") > checks; }, 2));
        step();
        EXPECT_EQ(hb().PlayerPercentHp->text->content, c.playerText);
        EXPECT_EQ(hb().EnemyPercentHp->text->content, c.enemyText);
        // The new health becomes the old one, so the next refresh measures its loss from here.
        EXPECT_NEAR(hb().OldHpPlayer, c.p, 1e-6);
        auto& tm = world().pool<TrainingManagerComponent>().get(manager());
        // Each sticker is compared with the expected name, so this also proves that the other two
        // are hidden; an empty name means that none may show.
        for (auto* s : {tm.PlayerAttackSticker, tm.BotAttackSticker, tm.PlayerDefSticker})
            EXPECT_EQ(s->active_self(), s->name() == c.sticker) << s->name();
        if (std::string(c.sticker) == "PlayerAttackSticker") {
            EXPECT_EQ(tm.PlayerDamage->text->content, c.stickerText);
        }
        if (std::string(c.sticker) == "BotAttackSticker") {
            EXPECT_EQ(tm.BotDamage->text->content, c.stickerText);
        }
        EXPECT_EQ(hb().EnemyDamage->text->content, c.floatPlayer);
        EXPECT_EQ(hb().PlayerDamage->text->content, c.floatBot);
        if (*c.floatPlayer) {
            // The leading minus marks a gain, whose number has full green; a loss has none.
            EXPECT_EQ(hb().EnemyDamage->text->color.g, c.floatPlayer[0] == '-' ? 1.f : 0.f);
        }
        auto mask = [&](engine::scene::Object* m) { return m->rect_size().x < 0 ? -1.0 : m->rect_size().x / width; };
        EXPECT_NEAR(mask(hb().PlayerDamageMask), c.playerMask, 0.01);
        EXPECT_NEAR(mask(hb().EnemyDamageMask), c.botMask, 0.01);
        EXPECT_EQ(ends().MaxDamageWin->text->content, c.maxDamage);
        EXPECT_EQ(ends().RewardWin->text->content, c.rewardWin);
        step();
        EXPECT_EQ(results(), results_before + (c.ends ? 1 : 0)) << "the result display starts only at the end";
        run_for(2.1);  // the stickers go after 2 s; masks shrink to nothing
        for (auto* s : {tm.PlayerAttackSticker, tm.BotAttackSticker, tm.PlayerDefSticker}) EXPECT_FALSE(s->active_self());
        if (c.botMask > 0) {
            EXPECT_NEAR(hb().EnemyDamageMask->rect_size().x, 0, 0.5);
        }
        // The rows that end the fight bring up these windows. They are hidden by hand so that the
        // next row starts from a plain board.
        for (const char* w : {"EndGame", "EndGame/WinWindow", "EndGame/LoseWindow"}) obj(w)->set_active(false);
    }
}

TEST_F(Training, TheResultWindowFollowsBothHealths) {
    struct Case { double p, b; const char* window; };
    // A win takes a bot at 0 and a player above 0. Both at 0 is a loss, and so is stopping with
    // the bot still at 0.4, even though the player has more.
    for (const Case c : {Case{0.3, 0, "WinWindow"}, Case{0, 0, "LoseWindow"}, Case{0.5, 0.4, "LoseWindow"}}) {
        SCOPED_TRACE(c.window);
        TearDown();
        SetUp();
        start_fight();
        // Set only after start_fight(): a bot at 0 skips its turn, so the first draw that
        // start_fight() waits for would not come.
        player_hp = c.p;
        bot_hp = c.b;
        ASSERT_TRUE(click("OnEndTraining"));
        EXPECT_EQ(server->last("rpcCheckEndTraining")->payload, "end");
        EXPECT_EQ(player_cards() + bot_cards(), 0u) << "the board is cleaned";
        ASSERT_TRUE(step_until([&] { return obj("EndGame")->active_self(); }, 2));
        step();
        EXPECT_TRUE(obj(std::string("EndGame/") + c.window)->active_self());
        EXPECT_FALSE(obj(std::string("EndGame/") + (c.window[0] == 'W' ? "LoseWindow" : "WinWindow"))->active_self());
    }
}

// A bot turn whose health query fails leaves its queue entry behind; the end of the fight and a
// new fight drop it, so the player can act again.
TEST_F(Training, AFailedBotTurnDoesNotBlockTheNextFight) {
    start_fight();
    // Only the next query fails; the later fight gets real answers again.
    server->once("rpcGetBotHp", Reply::network_failure());
    ASSERT_TRUE(click("OnSetBlockTraining"));
    run_for(2);
    EXPECT_EQ(count<BotQueueMarker>(), 1u) << "the failed turn is stuck";
    ASSERT_TRUE(click("OnEndTraining"));
    EXPECT_EQ(count<BotQueueMarker>(), 0u);
    ASSERT_TRUE(step_until([&] { return obj("EndGame")->active_self(); }, 2));
    ASSERT_TRUE(click("FightAgainTraining"));
    ASSERT_TRUE(step_until([&] { return player_turn() && bot_cards() == 1; }, 5));
    ASSERT_TRUE(click("OnSetBlockTraining"));
    // The block of the first fight was counted too, so "1" and not "2" shows that the statistics
    // began anew.
    EXPECT_EQ(ends().NumberOfBlocksWin->text->content, "1");
}

// The guided fight accepts only its step's action: take 1→2, block 2→3, take 3→4, attack 4→0.
TEST_F(Training, TheGuidedFightGatesEachStep) {
    start_fight();
    auto guided = world().filter<Include<TrainingTutorialComponent>>()[0];
    world().pool<ActiveMarker>().add(guided);
    auto& t = world().pool<TrainingTutorialComponent>().get(guided);
    // An action out of step must leave StepNumber where it is. The two names are the backlight
    // that has to come on and the one that has to go off, empty where the row checks none.
    struct Case { int step; const char* widget; bool accepted; int next; const char* shown; const char* hidden; };
    const std::vector<Case> cases = {
        {1, "OnSetBlockTraining", false, 1, "", ""},   {1, "OnStartAttackTraining", false, 1, "", ""},
        {2, "OnTakeCardTraining", false, 2, "", ""},   {4, "OnTakeCardTraining", false, 4, "", ""},
        {3, "OnStartAttackTraining", false, 3, "", ""}, {3, "OnSetBlockTraining", false, 3, "", ""},
        {1, "OnTakeCardTraining", true, 2, "BlockBacklight", "DeckBacklight"},
        {2, "OnSetBlockTraining", true, 3, "DeckBacklight", "BlockBacklight"},
        {3, "OnTakeCardTraining", true, 4, "AttackBacklight", "DeckBacklight"},
        {4, "OnStartAttackTraining", true, 0, "", "AttackBacklight"},
        {0, "OnTakeCardTraining", true, 1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.widget) + " at " + std::to_string(c.step));
        bot_moves();
        // A move still waiting would refuse the click for its own reason, and the row would then
        // say nothing about the step.
        ASSERT_TRUE(step_until([&] { return player_turn() && count<TakeCardComponent>() == 0; }, 3));
        world().pool<TrainingTutorialComponent>().get(guided).StepNumber = c.step;
        // All the backlights are lit and then the expected one is put out, so that both switching
        // on and switching off can be seen.
        for (auto* o : {t.DeckBacklight, t.BlockBacklight, t.AttackBacklight}) o->set_active(true);
        if (*c.shown) obj("GameInterface/" + std::string(c.shown))->set_active(false);
        const auto calls = server->calls.size();
        emit(c.widget);
        const auto& now = world().pool<TrainingTutorialComponent>().get(guided);
        EXPECT_EQ(now.StepNumber, c.next);
        // An accepted action may show as a new call, a waiting draw, an emptied hand or a turn
        // changing sides, depending on how far it got in one step; any of these will do. The
        // refused rows come first, with one card in hand, so an empty hand cannot be mistaken for
        // an action there.
        EXPECT_EQ(server->calls.size() > calls || count<TakeCardComponent>() > 0 || player_cards() == 0 ||
                      count<TrainingChangePlayerMarker>() + count<BotQueueMarker>() > 0,
                  c.accepted);
        if (*c.shown) {
            EXPECT_TRUE(obj("GameInterface/" + std::string(c.shown))->active_self());
        }
        if (*c.hidden) {
            EXPECT_FALSE(obj("GameInterface/" + std::string(c.hidden))->active_self());
        }
        if (!c.accepted) continue;
        // Let the action play out (a full hand is emptied by an attack before the next take).
        if (player_cards() == 3) {
            // The gate lets an attack through only at step 4, so the step is forced there to empty
            // the hand.
            world().pool<TrainingTutorialComponent>().get(guided).StepNumber = 4;
            bot_moves();
            emit("OnStartAttackTraining");
        }
    }
}

TEST_F(Training, TheManualTurnsOnePageASwipeAndStopsAtItsEnds) {
    enter();
    auto* pages = obj("StartTraining/Manual/Window/Pages");
    const float width = pages->rect_size().x;
    const int n = static_cast<int>(pages->child_count());
    ASSERT_GE(n, 4);
    // The pages lie side by side, page i at i * width, and a turn moves the whole strip: page 2 is
    // in view when the strip stands at -2 * width.
    EXPECT_EQ(pages->child(1)->position.x, width);
    // The step between press and release lets the press be handled on its own first; the swipe is
    // the distance from one to the other, negative to the left.
    auto swipe = [&](float dx) {
        auto& w = world();
        engine::ecs::emit_widget_event(w, engine::ecs::EventKind::Press, "OnDownSwitchTrainingManual", nullptr, {500, 900});
        step();
        engine::ecs::emit_widget_event(w, engine::ecs::EventKind::Release, "OnUpSwitchTrainingManual", nullptr, {500 + dx, 900});
        step();
    };
    swipe(+200);  // right on the first page: nothing
    run_for(2.2);
    EXPECT_EQ(pages->position.x, 0);
    swipe(-200);
    run_for(0.5);
    swipe(-200);  // during the 2 s turn: ignored
    run_for(2);
    EXPECT_NEAR(pages->position.x, -width, 0.01);
    // The strip is at page 1 here, so n - 1 swipes are one more than it can follow. With 4 pages
    // they lead to page 2, to page 3 and then nowhere, leaving it at -3 * width.
    for (int i = 1; i < n; ++i) {
        swipe(-200);
        run_for(2.1);
    }
    EXPECT_NEAR(pages->position.x, -(n - 1) * width, 0.01) << "the last page stays";
    // A tap without movement turns no page. Had it turned back, the right swipe after it would end
    // one page further than expected.
    swipe(0);
    run_for(2.1);
    swipe(+200);
    run_for(2.1);
    EXPECT_NEAR(pages->position.x, -(n - 2) * width, 0.01);
}

// ---- on a phone's network: replies late or lost, taps while a move waits, leaving mid-fight

// A fight as rpcGetTrainingState answers it.
std::string fight_state(const char* fight, const char* turn, int mine, int bots, double player_hp, double bot_hp) {
    // Repeats the one card n times with commas between: 0 gives "[]" and 2 gives "[card,card]".
    auto hand = [](int n) {
        std::string s = "[";
        for (int i = 0; i < n; ++i) s += std::string(i ? "," : "") + kCard;
        return s + "]";
    };
    char hp[96];
    std::snprintf(hp, sizeof hp, "\"PlayerHp\":%.3f,\"BotHp\":%.3f", player_hp, bot_hp);
    return std::string("{\"Fight\":\"") + fight + "\",\"Turn\":\"" + turn + "\"," + hp + ",\"PlayerHand\":" + hand(mine) +
           ",\"BotHand\":" + hand(bots) + ",\"Block\":false,\"Effects\":[],\"Reward\":0,\"PlayerHandLimit\":3,\"BotHandLimit\":3}";
}

TEST_F(Training, ATapDuringADrawMakesNoSecondMoveAndTheButtonsWaitDimmed) {
    start_fight();
    // Scripted after start_fight(), so only this draw and the bot's next one are slow.
    server->on("rpcTakeCard", Reply::text(kCard).after(8));  // a slow link
    ASSERT_TRUE(click("OnTakeCardTraining"));
    for (const char* button : {"TakeCard", "Block", "Attack"}) EXPECT_FALSE(interactable(button)) << button;
    for (const char* w : {"OnSetBlockTraining", "OnStartAttackTraining", "OnTakeCardTraining"}) emit(w);
    EXPECT_EQ(server->count("rpcSetBlock"), 0);
    EXPECT_EQ(server->count("rpcAttack"), 0);
    EXPECT_EQ(server->count("rpcTakeCard"), 3) << "the deal, the bot's draw and this one";
    bot_moves();
    EXPECT_EQ(player_cards(), 2u);
    EXPECT_EQ(bot_cards(), 2u) << "one bot turn for one move";
    // The fourth call is the bot's draw. The three taps added none, and none was kept to be played
    // afterwards, as the block count of 0 below shows.
    EXPECT_EQ(server->count("rpcTakeCard"), 4);
    EXPECT_EQ(ends().NumberOfBlocksWin->text->content, "0");
    // A block waits for its reply as well before the bot moves.
    server->on("rpcSetBlock", Reply::text("true").after(8));
    ASSERT_TRUE(click("OnSetBlockTraining"));
    emit("OnSetBlockTraining");
    EXPECT_EQ(server->count("rpcSetBlock"), 1);
    EXPECT_EQ(count<BotQueueMarker>(), 0u) << "the bot waits for the server to hold the block";
    bot_moves();
    EXPECT_EQ(ends().NumberOfBlocksWin->text->content, "1");
}

TEST_F(Training, LeavingMidFightGivesItUpAndTheNextFightStartsClean) {
    start_fight();
    ASSERT_TRUE(click("OnTakeCardTraining"));
    bot_moves();
    ASSERT_EQ(player_cards(), 2u);
    ASSERT_TRUE(click("OnDampingFromTraining"));
    // Leaving sends the same "end" as the button that ends a fight, but the result window stays
    // away.
    EXPECT_EQ(server->last("rpcCheckEndTraining")->payload, "end");
    EXPECT_EQ(player_cards(), 0u);
    EXPECT_EQ(bot_cards(), 0u);
    EXPECT_EQ(count<BotQueueMarker>() + count<TakeCardComponent>(), 0u);
    // Long enough for a result window to come up if one had been started.
    run_for(3);
    EXPECT_EQ(results(), 0u) << "leaving shows no result window";
    ASSERT_TRUE(click("OpenTraining"));
    ASSERT_TRUE(click("OnStartTraining"));
    ASSERT_TRUE(step_until([&] { return player_turn() && bot_cards() == 1; }, 5));
    EXPECT_EQ(player_cards(), 1u) << "the new fight deals on an empty board";
    // Leaving after the fight is over gives nothing up.
    const int ends_sent = server->count("rpcCheckEndTraining");
    ASSERT_TRUE(click("OnEndTraining"));
    step(2);
    const int after_end = server->count("rpcCheckEndTraining");
    EXPECT_EQ(after_end, ends_sent + 1);
    ASSERT_TRUE(click("OnDampingFromTraining"));
    EXPECT_EQ(server->count("rpcCheckEndTraining"), after_end);
}

// A move whose reply was lost, or that the server refused, is followed by a read of the fight;
// the board is rebuilt from it and play goes on.
TEST_F(Training, ALostOrRefusedMoveReadsTheFightAgainAndPlayGoesOn) {
    // The state is what the server holds after the failed move. Turn "bot" means that the move did
    // count and the bot still owes its own; "player" means that it did not.
    struct Case {
        const char* what;
        const char* rpc;
        Reply reply;
        const char* button;
        std::string state;
        std::size_t mine, bots;
        const char* bot_percent;
    };
    const Case cases[] = {
        {"a draw the server made, its reply lost", "rpcTakeCard", Reply::network_failure(), "OnTakeCardTraining",
         fight_state("running", "bot", 2, 1, 1, 1), 2, 1, "(100%)"},
        {"an attack carried out, its reply lost", "rpcAttack", Reply::network_failure(), "OnStartAttackTraining",
         fight_state("running", "bot", 0, 1, 1, 0.6), 0, 1, "(60%)"},
        {"an attack refused", "rpcAttack", Reply::fail(409, 9, "It is the bot's turn"), "OnStartAttackTraining",
         fight_state("running", "player", 1, 1, 1, 1), 1, 1, "(100%)"},
        {"a block whose reply was lost", "rpcSetBlock", Reply::network_failure(), "OnSetBlockTraining",
         fight_state("running", "bot", 1, 1, 1, 1), 1, 1, "(100%)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        server->on("rpcGetTrainingState", Reply::text(c.state));
        start_fight();
        // Scripted only once the fight is running, since start_fight() makes draws of its own and
        // would use up the failure.
        server->once(c.rpc, c.reply);
        ASSERT_TRUE(click(c.button));
        ASSERT_TRUE(step_until([&] { return server->count("rpcGetTrainingState") == 1; }, 15)) << "no state read";
        step(2);
        EXPECT_EQ(player_cards(), c.mine);
        // bot_hp is still 1, so "(60%)" in the second row can come only from the state that was
        // read.
        EXPECT_EQ(hb().EnemyPercentHp->text->content, c.bot_percent);
        // The owed move is played and the player's turn comes back: not a dead board.
        bot_moves();
        EXPECT_EQ(player_cards(), c.mine);
        // At least, not exactly: where the state says "bot", the owed turn adds a card, so 1
        // becomes 2; after the refused attack it stays 1.
        EXPECT_GE(bot_cards(), c.bots);
        ASSERT_TRUE(click("OnSetBlockTraining"));
        bot_moves();
        EXPECT_EQ(server->count("rpcGetTrainingState"), 1) << "nothing refused after the rebuild";
    }
}

// "Your kivo (0%)" after a lost fight must not stay on the full bar of the next one.
TEST_F(Training, TheHealthLabelsFollowTheBarsIntoTheNextFight) {
    start_fight();
    // Health and reward change together before the attack, so the refresh that follows finds a
    // player at 0 and a fight that is over.
    player_hp = 0;
    reward = 0;
    ASSERT_TRUE(click("OnStartAttackTraining"));
    ASSERT_TRUE(step_until([&] { return obj("EndGame/LoseWindow")->active_self(); }, 5));
    EXPECT_EQ(hb().PlayerPercentHp->text->content, "(0%)");
    // Put back before the new fight, so any "(0%)" still showing would be the old label and not a
    // fresh answer.
    player_hp = 1;
    reward = -1;
    ASSERT_TRUE(click("FightAgainTraining"));
    ASSERT_TRUE(step_until([&] { return player_turn() && bot_cards() == 1; }, 5));
    EXPECT_EQ(hb().PlayerPercentHp->text->content, "(100%)");
    EXPECT_EQ(hb().EnemyPercentHp->text->content, "(100%)");
    EXPECT_EQ(hb().PlayerHealthbar->position.x, 0);
}

TEST_F(Training, AFightEndedWhileItsRepliesWereLostShowsItsResult) {
    start_fight();
    // The state says "won" with both hands empty, and the health and reward replies are set to
    // match it, so whichever the client asks gives the same outcome.
    server->on("rpcGetTrainingState", Reply::text(fight_state("won", "bot", 0, 0, 0.5, 0)));
    player_hp = 0.5;
    bot_hp = 0;
    reward = 40;
    server->once("rpcAttack", Reply::network_failure());
    ASSERT_TRUE(click("OnStartAttackTraining"));
    ASSERT_TRUE(step_until([&] { return results() == 1; }, 15));
    ASSERT_TRUE(step_until([&] { return obj("EndGame/WinWindow")->active_self(); }, 3));
}

TEST_F(Training, AReconnectReadsTheFightAgainWithABriefCue) {
    start_fight();
    server->on("rpcGetTrainingState", Reply::text(fight_state("running", "player", 1, 1, 1, 1)));
    server->offline = true;
    // The connection is found to be gone only when something is sent, so a draw is tried first.
    emit("OnTakeCardTraining");
    ASSERT_TRUE(step_until([&] { return nakama().Offline(); }, 5));
    step(2);
    EXPECT_EQ(text("GameInterface/TurnDisplay/TurnDisplayText"), "Reconnecting...");
    EXPECT_FALSE(interactable("Block"));
    server->offline = false;
    // The read may happen more than once while the link comes back, hence at least one.
    ASSERT_TRUE(step_until([&] { return server->count("rpcGetTrainingState") >= 1 && player_turn(); }, 20));
    // The hand is the one from the state that was read; the draw tried while offline leaves no
    // card behind.
    EXPECT_EQ(player_cards(), 1u);
}

TEST(TrainingRules, PercentPointsTruncateTowardZeroAndCardsAreChecked) {
    EXPECT_EQ(percent_points(0.333), 33);
    EXPECT_EQ(percent_points(0.5 - 0.333), 16);
    // Cutting goes toward zero on both sides: 16.7 becomes 16, and -0.5 becomes 0, so a tiny gain
    // shows as no change.
    EXPECT_EQ(percent_points(0.75), 75);
    EXPECT_EQ(percent_points(0.5 - 0.6), -10);
    EXPECT_EQ(percent_points(-0.005), 0);
    EXPECT_EQ(parse_training_card(kCard).Description, "A quick punch");
    // The name becomes part of a picture's path, as in Training/Punch, so one with path characters
    // is refused with an exception, and so is a card with no name.
    EXPECT_THROW(parse_training_card(R"({"Name":"../../secret","Description":"x"})"), std::exception);
    EXPECT_THROW(parse_training_card(R"({"Description":"x"})"), std::exception);
}

}  // namespace
}  // namespace kivo::testing
