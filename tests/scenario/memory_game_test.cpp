// The Memory game with a scripted server: the start and its no-energy hint, the stage layout,
// taking cards, the pair checks, the move counter, the endings, giving up, the countdown.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/shared/shared_objects.hpp"
#include "client/memory/components.hpp"
#include "client/memory/systems.hpp"
#include "client/pet/components.hpp"
#include "engine/ecs/systems.hpp"
#include "engine/scene/sprite.hpp"
#include "engine/tween/tween.hpp"
#include "engine/ui/event_system.hpp"
#include "tests/support/game_fixture.hpp"

namespace kivo::testing {
namespace {

using namespace kivo::memory;
using engine::ecs::Entity;
using engine::ecs::Include;

constexpr const char* kUi = "Game/Memory/Content/MemoryUi";
constexpr const char* kTable = "Game/Memory/Content/MemoryUi/Table/CardTable";

// SetUp scripts a server whose replies read the fixture's fields at the time of the call, so a
// test that changes faces, stage, matched or open alters later replies without scripting them
// again. play() brings the game to a running countdown, take() clicks a card, and the checks read
// the scene, the ECS pools and the server's call log. Tests also write to the pools directly to
// reach a state quickly, such as a nearly spent clock.
class Memory : public GameFixture {
protected:
    // The deal of the scripted stage: card i shows faces[i].
    std::vector<int> faces = {3, 5, 3, 5};
    // NumberRows times NumberColumns must not exceed the size of faces, because the card replies
    // look faces up with at(), which throws beyond its end.
    std::string stage = R"({"NumberRows":2,"NumberColumns":2,"Time":30})";

    void SetUp() override {
        GameFixture::SetUp();
        server->on("rpcGetKivoState", Reply::text(R"({"Fatigue":80,"Satiety":80,"Mood":80,"Physical":80})"));
        server->on("rpcGetSoftValuta", Reply::text(R"({"coins":100})"));
        server->on("rpcGetHardValuta", Reply::text(R"({"gems":5})"));
        server->on("startmemoryrpc", Reply::text("true"));
        // -1 means the game goes on. After a pair 0 already opens the win window, while at a stage
        // start only a value above 0 counts as over.
        server->on("rpcCheckEndGame", Reply::text("-1"));
        server->on("startstagerpc", Reply::fn([this](const std::string&) { return stage; }));
        // The payload is the card's index as text, the same index that card() uses for the table's
        // children.
        server->on("getcardrpc", Reply::fn([this](const std::string& i) { return std::to_string(faces.at(std::stoul(i))); }));
        server->on("checkpaircardsrpc", Reply::text("true"));
        server->on("checkendrpc", Reply::text("false"));
        server->on("rpcGetScoreMemory", Reply::text("18"));
        server->on("rpcGetMemoryState", Reply::fn([this](const std::string&) { return state(); }));
        // A server in step with the client: its clock shows what the client's countdown shows.
        server->on("rpcPauseMemory", Reply::fn([this](const std::string&) {
            time_left = world().pool<TimerComponent>().get(timer()).TimeLeft;
            return state();
        }));
    }

    // The scripted server's game as rpcGetMemoryState answers it: stage 1 of the 2x2 deal.
    std::vector<int> matched, open;  // cards
    double time_left = 30, pause_left = 60;
    bool paused = false;
    // PairsFound is half of matched because that list holds cards, not pairs: {0, 2} gives 1. Each
    // listed card is sent with its face, so open = {1} becomes [{"Card":1,"Face":5}]. Size and
    // number of pairs are fixed, so this answer fits only the 2x2 deal.
    std::string state() {
        auto cards = [&](const std::vector<int>& v) {
            std::string out = "[";
            for (std::size_t i = 0; i < v.size(); ++i)
                out += std::string(i ? "," : "") + "{\"Card\":" + std::to_string(v[i]) + ",\"Face\":" +
                       std::to_string(faces.at(static_cast<std::size_t>(v[i]))) + "}";
            return out + "]";
        };
        char nums[128];
        std::snprintf(nums, sizeof nums, "\"TimeLeft\":%.2f,\"PauseLeft\":%.2f,\"MaxPause\":60", time_left, pause_left);
        return std::string("{\"Game\":\"playing\",\"Stage\":1,\"Stages\":6,\"NumberRows\":2,\"NumberColumns\":2,") +
               "\"Time\":30," + nums + ",\"Score\":0,\"Reward\":0,\"PairsFound\":" + std::to_string(matched.size() / 2) +
               ",\"Pairs\":2,\"Cleared\":false,\"Matched\":" + cards(matched) + ",\"Open\":" + cards(open) +
               ",\"Paused\":" + (paused ? "true" : "false") + "}";
    }

    // The ASSERTs here and in play() end only the helper, so after a failure the test itself still
    // runs on.
    void open_screen() {
        start_game();
        step();
        ASSERT_TRUE(click("OpenMemory"));
        ASSERT_TRUE(find("Game/Memory")->active_in_hierarchy());
    }
    // Opens the screen, presses Play and waits for the first stage's cards.
    void play() {
        open_screen();
        ASSERT_TRUE(click("PlayButton"));
        // CountdownState on one entity is the sign that the stage has arrived and its clock runs,
        // so cards can be taken from here on.
        ASSERT_TRUE(step_until([this] { return world().filter<Include<CountdownState>>().size() == 1; }, 3));
    }
    engine::scene::Object* card(int i) { return find(kTable)->child(static_cast<std::size_t>(i)); }
    // The step gives the systems a run to act on the click, so two calls in a row fall into
    // different frames.
    void take(int i, bool then_step = true) {
        game().events().click(*card(i));
        if (then_step) step();
    }
    // at() throws for an index outside the sheet, so this cannot be asked for faces such as 99 or
    // -1.
    const engine::scene::Sprite* face(int n) { return engine::scene::load_sprites("Cards").at(static_cast<std::size_t>(n)); }
    const engine::scene::Sprite* shown(int i) { return card(i)->image->sprite; }
    std::string text(const std::string& path) { return find(path)->text->content; }
    bool active(const std::string& path) { return find(path)->active_in_hierarchy(); }
    Entity manager() { return world().filter<Include<MemoryManagerComponent>>().first(); }
    Entity timer() { return world().filter<Include<TimerComponent>>().first(); }
    // A card counts as engaged while it carries ActiveMarker; the tests wait for this to turn true
    // before they take the next cards.
    bool none_engaged() { return world().filter<Include<CardComponent, pet::ActiveMarker>>().empty(); }
    // Adds each child's own active flag as 0 or 1, so 0 means a cleared table even if the card
    // objects remain under it.
    int active_cards() {
        int n = 0;
        for (std::size_t i = 0; i < find(kTable)->child_count(); ++i) n += find(kTable)->child(i)->active_self();
        return n;
    }
    // Searches the scheduled systems by dynamic type and returns the first match. It throws when
    // there is none, so callers never hold a null system.
    template <class S>
    S& system() {
        auto& systems = *game().ecsStartup().systems();
        for (std::size_t i = 0; i < systems.size(); ++i)
            if (auto* s = dynamic_cast<S*>(&systems.at(i))) return *s;
        throw std::logic_error("system not scheduled");
    }
    // Writes only the component; the text on the screen follows with the next step.
    void set_time(float t) { world().pool<TimerComponent>().get(timer()).TimeLeft = t; }
};

TEST_F(Memory, ARefusedStartShowsTheNoEnergyHintOnlyBelowAQuarterSleep) {
    server->on("startmemoryrpc", Reply::text("false"));
    open_screen();
    // The two fills sit on either side of the limit: 0.24 shows the hint, and exactly 0.25 no
    // longer does.
    for (auto [fill, hint] : {std::pair{0.24f, true}, std::pair{0.25f, false}}) {
        SCOPED_TRACE(fill);
        // Hidden by hand, as the hint left from the first case would fail the second, which
        // expects none.
        find("Game/NoEnergyNotification")->set_active(false);
        auto& bars = world().pool<pet::DisplayStateKivoComponent>();
        engine::scene::Object* sleep = bars.get(world().filter<Include<pet::DisplayStateKivoComponent>>().first()).Sleep;
        server->on("rpcGetKivoState", Reply::hang());  // the bar keeps the fill set here
        step(3);
        sleep->image->fill_amount = fill;
        ASSERT_TRUE(click("PlayButton"));
        step(2);
        EXPECT_EQ(find("Game/NoEnergyNotification")->active_self(), hint);
        EXPECT_FALSE(find(kUi)->active_self());
        EXPECT_EQ(active_cards(), 0);
    }
}

TEST_F(Memory, AStageLaysOutItsCardsFaceDownAndStartsTheCountdown) {
    play();
    EXPECT_TRUE(active(kUi));
    // Starting a stage already asks once about the end, so later tests count from 1, not from 0.
    EXPECT_EQ(server->count("rpcCheckEndGame"), 1);
    EXPECT_EQ(active_cards(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(shown(i), engine::scene::load_sprite("UI/CardBack"));
    EXPECT_EQ(text(std::string(kUi) + "/Hud/Pairs/OpenPairsDisplay"), "0/2");
    EXPECT_EQ(text(std::string(kUi) + "/Hud/Stage/DisplayRoundNumber"), "1");
    EXPECT_EQ(text(std::string(kUi) + "/NextButton/Caption"), "start 2 round");
    EXPECT_EQ(text(std::string(kUi) + "/Hud/Score/ScoreDisplay"), "0");
    EXPECT_NEAR(world().pool<TimerComponent>().get(timer()).TimeLeft, 30, 0.1);
    EXPECT_EQ(game().ecsStartup().activeCards().cards.size(), 4u);
    // The room's music gives way to the Memory music (the damping of the Memory place).
    EXPECT_TRUE(find("Music")->audio->mute);
    run_for(1.1);
    EXPECT_FLOAT_EQ(find("Music/Memory")->audio->volume, 0.45f);
}

TEST_F(Memory, TheGridIsLimitedByHeightOrByWidth) {
    // Cells 1.5 times taller than wide: 4 rows x 3 columns (6 > 3) fill the height, 2 x 4 (3 < 4) the width.
    struct Case { int rows, columns; bool by_height; };
    open_screen();
    const auto& lvl = system<StartLvlSystem>();
    find(kTable)->grid->cell_size = {100, 150};
    // init takes the aspect ratio from the grid's cell size, so it has to run again after the cell
    // is set to 100 x 150, which gives 150 / 100 = 1.5.
    const_cast<StartLvlSystem&>(lvl).init(*game().ecsStartup().systems());
    ASSERT_FLOAT_EQ(lvl.cardAspectRatio(), 1.5f);
    const engine::Vec2 size = lvl.tableSize(), sp = find(kTable)->grid->spacing;
    for (const Case& c : {Case{4, 3, true}, Case{2, 4, false}}) {
        SCOPED_TRACE(c.rows * 10 + c.columns);
        stage = "{\"NumberRows\":" + std::to_string(c.rows) + ",\"NumberColumns\":" + std::to_string(c.columns) +
                ",\"Time\":30}";
        // The deal must grow with the grid, to 12 and then 8 cards; the faces may all be equal
        // since no card is taken here.
        faces.assign(static_cast<std::size_t>(c.rows * c.columns), 0);
        // Hiding the screen and stepping once ends the previous game, so that Play starts a new
        // one with the new stage.
        find(kUi)->set_active(false);
        step();
        ASSERT_TRUE(click("PlayButton"));
        step(3);
        const engine::Vec2 cell = find(kTable)->grid->cell_size;
        if (c.by_height) {
            // There is one gap more than there are rows, as the outer edges get one too: 4 rows
            // leave the height minus 5 gaps, divided by 4. The width then follows from the ratio,
            // and the other branch does the same from the columns.
            EXPECT_FLOAT_EQ(cell.y, (size.y - sp.y * (c.rows + 1)) / c.rows);
            EXPECT_FLOAT_EQ(cell.x, cell.y / 1.5f);
        } else {
            EXPECT_FLOAT_EQ(cell.x, (size.x - sp.x * (c.columns + 1)) / c.columns);
            EXPECT_FLOAT_EQ(cell.y, cell.x * 1.5f);
        }
        EXPECT_EQ(find(kTable)->grid->columns, c.columns);
        EXPECT_EQ(active_cards(), c.rows * c.columns);
        // The card's child is scaled with the cell width: 100 wide gives 0.08, 50 wide would give
        // 0.04.
        EXPECT_FLOAT_EQ(card(0)->child(0)->scale.x, cell.x / 100 * 0.08f);
    }
}

TEST_F(Memory, AMismatchTurnsBackAfterASecondWithoutTheServerAndAThirdClickIsIgnored) {
    play();
    take(0);
    take(1);
    take(2);  // two cards engaged: ignored
    EXPECT_EQ(server->count("getcardrpc"), 2);
    EXPECT_EQ(server->last("getcardrpc")->payload, "1");
    // The check starts in the run that learns the second face; the turn-back begins 1.0 s later.
    ASSERT_TRUE(step_until([&] { return world().filter<Include<WaitCheckStateComponent>>().size() == 2; }, 1));
    run_for(0.3);
    EXPECT_EQ(shown(0), face(3));
    EXPECT_EQ(shown(1), face(5));
    take(2);  // both show their faces: ignored too
    EXPECT_EQ(server->count("getcardrpc"), 2);
    // 0.3 s and 0.55 s make 0.85 s, so no card may be turning back yet; the next 0.2 s bring it to
    // 1.05 s, just past the wait.
    run_for(0.55);
    EXPECT_TRUE(world().filter<Include<CloseCardMarker>>().empty());
    run_for(0.2);
    EXPECT_EQ(world().filter<Include<CloseCardMarker>>().size(), 2u);
    // The client knows both faces, 3 and 5, and settles a mismatch itself.
    EXPECT_EQ(server->count("checkpaircardsrpc"), 0);
    const std::string moves = std::string(kUi) + "/EndGame/WinWindow/Moves/NumberBeatsWin";
    // A mismatch is a move too, and it is written to both end windows while the game still runs,
    // so either can open with the right number.
    EXPECT_EQ(text(moves), "1");
    EXPECT_EQ(text(std::string(kUi) + "/EndGame/LoseWindow/Moves/NumberBeatsLose"), "1");
    run_for(0.8);
    EXPECT_EQ(shown(0), engine::scene::load_sprite("UI/CardBack"));
    EXPECT_TRUE(none_engaged());
    // Once turned back, the card is free again and its face is asked for anew, which makes the
    // third call.
    take(0);
    EXPECT_EQ(server->count("getcardrpc"), 3);
}

TEST_F(Memory, FacesOutsideTheFaceListStayBacksAndAreNoPair) {
    faces = {99, 99, -1, 3};
    play();
    take(0);
    take(1);
    // Both cards answer 99, so the numbers are equal, yet no sprite belongs to them. They must
    // turn back like a mismatch, without the pair ever being sent.
    ASSERT_TRUE(step_until([&] { return world().filter<Include<CloseCardMarker>>().size() == 2; }, 2));
    EXPECT_EQ(shown(0), engine::scene::load_sprite("UI/CardBack"));
    EXPECT_EQ(server->count("checkpaircardsrpc"), 0);
    ASSERT_TRUE(step_until([&] { return none_engaged(); }, 2));
}

TEST_F(Memory, ConfirmedAndRefusedPairsAreCountedAsMoves) {
    play();
    // The server refuses the first pair: turned back like a mismatch.
    server->once("checkpaircardsrpc", Reply::text("false"));
    // Cards 0 and 2 both hold face 3, so this pair does go to the server. The refusal is used up
    // by one call, and the second try meets the "true" from SetUp.
    take(0);
    take(2);
    ASSERT_TRUE(step_until([&] { return server->count("checkpaircardsrpc") == 1; }, 2));
    EXPECT_EQ(server->last("checkpaircardsrpc")->payload, R"({"FirstCard":0,"SecondCard":2})");
    ASSERT_TRUE(step_until([&] { return world().filter<Include<CloseCardMarker>>().size() == 2; }, 2));
    ASSERT_TRUE(step_until([&] { return none_engaged(); }, 2));
    // Confirmed: faded out, counted, scored, asked about the end.
    take(0);
    take(2);
    ASSERT_TRUE(step_until([&] { return server->count("rpcGetScoreMemory") == 1; }, 3));
    EXPECT_EQ(text(std::string(kUi) + "/Hud/Pairs/OpenPairsDisplay"), "1/2");
    // The refused pair counted as a move as well: one refused and one confirmed make 2, although
    // only one pair is found.
    EXPECT_EQ(text(std::string(kUi) + "/EndGame/WinWindow/Moves/NumberBeatsWin"), "2");
    run_for(1.2);
    EXPECT_EQ(text(std::string(kUi) + "/Hud/Score/ScoreDisplay"), "18");
    EXPECT_FLOAT_EQ(card(0)->image->alpha(), 0);
    // One call came from the stage start and one from the confirmed pair; the refused pair asked
    // nothing about the end.
    EXPECT_EQ(server->count("rpcCheckEndGame"), 2);
    EXPECT_EQ(server->count("checkendrpc"), 1);
    EXPECT_FALSE(active(std::string(kUi) + "/EndGame"));
    EXPECT_TRUE(none_engaged());
}

TEST_F(Memory, TheEndCheckRewardDecidesTheWinWindow) {
    struct Case { const char* reward; bool win; const char* stage_end; };
    play();
    // reward answers rpcCheckEndGame and stage_end answers checkendrpc. A reward of 0 is still a
    // win and is shown as 0; only -1 keeps the window shut.
    for (const Case& c : {Case{"0", true, "false"}, Case{"-1", false, "false"}, Case{"25", true, "true"}}) {
        SCOPED_TRACE(c.reward);
        server->on("rpcCheckEndGame", Reply::text(c.reward));
        server->on("checkendrpc", Reply::text(c.stage_end));
        // The cases share one server log, so each compares with the count before its own pair.
        const int ends = server->count("checkendrpc");
        take(1);
        take(3);
        ASSERT_TRUE(step_until([&] { return server->count("checkendrpc") == ends + 1; }, 3));
        step(2);
        EXPECT_EQ(active(std::string(kUi) + "/EndGame/WinWindow"), c.win);
        if (c.win) {
            EXPECT_EQ(text(std::string(kUi) + "/EndGame/WinWindow/Reward/RewardWin"), c.reward);
            EXPECT_TRUE(find(std::string(kUi) + "/RewardObject")->active_self());
        }
        // The button stays hidden at first even when the stage is over; about a second later it
        // appears, and only if checkendrpc said "true".
        EXPECT_FALSE(find(std::string(kUi) + "/NextButton")->active_self());
        run_for(1.05);
        EXPECT_EQ(find(std::string(kUi) + "/NextButton")->active_self(), std::string(c.stage_end) == "true");
        run_for(1.5);  // the token's flight ends at the coins
        EXPECT_FALSE(find(std::string(kUi) + "/RewardObject")->active_self());
        // A new game for the next case, as the window's Home and the start panel's Play give it.
        server->on("rpcCheckEndGame", Reply::text("-1"));
        // The end check must answer -1 again before this: with 25 still scripted, the next stage
        // start would take the game as over and deal no cards.
        find(kUi)->set_active(false);
        step();
        ASSERT_TRUE(click("PlayButton"));
        ASSERT_TRUE(step_until([this] { return active_cards() == 4 && none_engaged(); }, 3));
        run_for(1);
    }
}

TEST_F(Memory, NextStageTwiceInOneFrameStartsOneStageAndAnOverGameEndsAtTheStart) {
    play();
    engine::scene::Object* next = find(std::string(kUi) + "/NextButton");
    // The button is made active by hand, since no stage is finished here. The clicks come without
    // a step between them, so both reach the same frame; the steps afterwards let the replies
    // arrive.
    auto press = [&](int times) {
        next->set_active(true);
        step();
        for (int i = 0; i < times; ++i) ASSERT_TRUE(game().events().click(*next));
        step(3);
    };
    press(2);  // twice in one frame
    // One request from play() and one from the two clicks together; a third would mean that a
    // stage was skipped.
    EXPECT_EQ(server->count("startstagerpc"), 2);
    EXPECT_EQ(text(std::string(kUi) + "/Hud/Stage/DisplayRoundNumber"), "2");
    EXPECT_FALSE(next->active_self());
    // 0 at a stage start is not over; above 0 is.
    server->on("rpcCheckEndGame", Reply::text("0"));
    press(1);
    EXPECT_EQ(server->count("startstagerpc"), 3);
    server->on("rpcCheckEndGame", Reply::text("1"));
    press(1);
    // The end check comes before the stage request, so a game that is over sends none and the
    // count stays at 3.
    EXPECT_EQ(server->count("startstagerpc"), 3);
    EXPECT_EQ(active_cards(), 0);
    EXPECT_TRUE(game().ecsStartup().activeCards().cards.empty());
}

TEST_F(Memory, GivingUpEndsTheGameAtOnceOrWhenTheSettingsClose) {
    struct Case { const char* what; bool settings; bool between_stages; };
    play();
    for (const Case& c : {Case{"countdown running", false, false}, Case{"settings open", true, false},
                          Case{"between stages", false, true}}) {
        SCOPED_TRACE(c.what);
        if (c.between_stages) {
            // The marker stands in for a finished stage: after one step the countdown is gone and
            // the next-stage button shows, so giving up has to work without a running clock.
            world().pool<EndStageMarker>().add(manager());
            step();
            EXPECT_TRUE(find(std::string(kUi) + "/NextButton")->active_self());
            EXPECT_TRUE(world().filter<Include<CountdownState>>().empty());
        }
        // The screen's buttons also close the settings; the handler alone leaves them open.
        if (c.settings) {
            world().pool<OpenSettingsMarker>().add(manager());
            system<InputHandlerSystem>().OnExitMemory();
        } else {
            ASSERT_TRUE(click("OnExitMemory"));
        }
        // The lose window opens at once in all three cases; with the settings open, only the
        // clearing of the table has to wait.
        EXPECT_TRUE(active(std::string(kUi) + "/EndGame/LoseWindow"));
        if (c.settings) {
            step(5);
            EXPECT_EQ(active_cards(), 4);  // the countdown stands still until the settings close
            system<InputHandlerSystem>().OnCloseSettings();
            step();
        }
        EXPECT_EQ(active_cards(), 0);
        EXPECT_FALSE(find(std::string(kUi) + "/NextButton")->active_self());
        EXPECT_TRUE(world().filter<Include<CountdownState>>().empty());
        // The lose window's way into a new game.
        step();
        ASSERT_TRUE(game().events().click(*find(std::string(kUi) + "/EndGame/LoseWindow/Again")));
        // The next case needs a running countdown, so the new game is awaited here.
        ASSERT_TRUE(step_until([this] { return world().filter<Include<CountdownState>>().size() == 1; }, 3));
        EXPECT_FALSE(active(std::string(kUi) + "/EndGame"));
        step();
    }
}

TEST_F(Memory, TheCountdownPulsesRedUnderTenSecondsAndEndsTheGameAtZero) {
    // The text rounds to the nearest second and leaves zero blank: 1.6 gives 2, while 0.4 rounds
    // to 0 and gives an empty text, where rounding up would show 1.
    EXPECT_EQ(countdown_text(0.4f), "");
    EXPECT_EQ(countdown_text(1.6f), "2");
    EXPECT_EQ(countdown_text(9.9f), "10");
    EXPECT_EQ(countdown_text(0.0f), "");
    play();
    engine::scene::Object* t = find(std::string(kUi) + "/Timer/Text");
    // After the 0.3 s step the clock stands at 9.9 and at about 10.0. Both read "10" and both must
    // pulse, so the second start tries the edge of the range.
    for (float start : {10.2f, 10.0f + 0.3f}) {
        SCOPED_TRACE(start);
        set_time(start);
        game().step(0.3);
        EXPECT_EQ(t->text->content, "10");
        EXPECT_TRUE(system<TimerSystem>().isAnimated());
        EXPECT_EQ(t->text->color.g, 0);
        EXPECT_EQ(t->text->color.r, 1);
        // Ending the tween must also clear isAnimated, or the second start could not be seen to
        // begin a pulse of its own.
        game().tweens().kill_target(t, true);
        EXPECT_FALSE(system<TimerSystem>().isAnimated());
    }
    // With the settings open nothing moves.
    set_time(20);
    step();
    ASSERT_TRUE(click("SettingsMemory"));
    const std::string before = t->text->content;
    // A running clock would fall from about 20 to 15 in this one step, so an unchanged text shows
    // that it stands still.
    game().step(5);
    EXPECT_EQ(t->text->content, before);
    ASSERT_TRUE(click("CloseSettingsMemory"));
    // Time up: lose window, quieter music, the table cleared in the same run.
    set_time(0.01f);
    step();
    EXPECT_TRUE(active(std::string(kUi) + "/EndGame/LoseWindow"));
    EXPECT_EQ(t->text->content, "");
    // The step that runs the clock out also clears the table; no further step is needed.
    EXPECT_EQ(active_cards(), 0);
    EXPECT_FALSE(find(std::string(kUi) + "/NextButton")->active_self());
    EXPECT_FLOAT_EQ(find("Music/Memory")->audio->volume, 0.05f);
}

TEST_F(Memory, AClearedStageFreezesTheCountdownUntilTheNextStage) {
    play();
    set_time(3.2f);
    step();
    world().pool<EndStageMarker>().add(manager());
    step();
    engine::scene::Object* t = find(std::string(kUi) + "/Timer/Text");
    const std::string frozen = t->text->content;
    EXPECT_EQ(frozen, "3");
    // 4 s is more than the 3.2 s that were left, so a clock still running would have reached zero
    // and opened the lose window.
    run_for(4);
    EXPECT_EQ(t->text->content, frozen);
    EXPECT_FALSE(active(std::string(kUi) + "/EndGame"));
    ASSERT_TRUE(find(std::string(kUi) + "/NextButton")->active_self());
    ASSERT_TRUE(click("MemoryNextStage"));
    step(3);
    EXPECT_EQ(t->text->content, "30");
}

TEST_F(Memory, LeavingTheScreenBringsTheRoomMusicBackAndEndsTheGame) {
    play();
    EXPECT_TRUE(find("Music")->audio->mute);
    ASSERT_TRUE(click("OnDampingFromMemory"));
    step();
    EXPECT_FALSE(find("Music")->audio->mute);
    EXPECT_EQ(active_cards(), 0);
    // Leaving differs from giving up: the table is cleared, but the start panel comes back instead
    // of the lose window.
    EXPECT_FALSE(active(std::string(kUi) + "/EndGame/LoseWindow"));
    EXPECT_TRUE(find("Game/Memory/Content/StartPanel")->active_self());
}

// ---- on a phone's network: the pause, replies lost or refused

TEST_F(Memory, ThePauseStopsTheServersClockUpToItsBoundAndShowsIt) {
    play();
    set_time(25);
    step();
    pause_left = 5;  // what the server still grants this stage
    time_left = 25;
    // Replaces the reply from SetUp, which copies the client's clock. Here time_left stays as the
    // test sets it, so the server can disagree with the client.
    server->on("rpcPauseMemory", Reply::fn([this](const std::string&) { return state(); }));
    ASSERT_TRUE(click("SettingsMemory"));
    EXPECT_EQ(server->last("rpcPauseMemory")->payload, "True");
    // 3 s of the 5 s still granted are used, which leaves the "2 s left" in the hint; the 60 s
    // beside it is MaxPause.
    run_for(3);
    EXPECT_NEAR(world().pool<TimerComponent>().get(timer()).TimeLeft, 25, 0.05) << "the clock waits";
    const std::string hint = text(std::string(kUi) + "/PausePanel/Panel/Hint");
    EXPECT_NE(hint.find("60 s"), std::string::npos) << hint;
    EXPECT_NE(hint.find("2 s left"), std::string::npos) << hint;
    // 7 s in all against a bound of 5 s: the clock has run for about 2 s, from 25 to about 23,
    // hence below 24.
    run_for(4);  // past the bound the clock runs although the window stays open
    EXPECT_LT(world().pool<TimerComponent>().get(timer()).TimeLeft, 24);
    EXPECT_NE(text(std::string(kUi) + "/PausePanel/Panel/Hint").find("No pause left"), std::string::npos);
    time_left = 23.5;  // the server's deadline decides the time shown after the pause
    ASSERT_TRUE(click("CloseSettingsMemory"));
    step(2);
    EXPECT_EQ(server->last("rpcPauseMemory")->payload, "False");
    // The client had counted down to about 23 by itself; 23.5 shows that the reply to the end of
    // the pause overrides its own count.
    EXPECT_NEAR(world().pool<TimerComponent>().get(timer()).TimeLeft, 23.5, 0.1);
}

// A card or a pair whose reply was lost, or that the server refused, is followed by a read of
// the stage; the table is rebuilt from it and the game goes on.
TEST_F(Memory, ALostOrRefusedMoveReadsTheStageAgainAndPlayGoesOn) {
    struct Case {
        const char* what;
        const char* rpc;
        Reply reply;
        std::vector<int> take;              // cards taken, the failing call's among them
        std::vector<int> matched, open;     // the server's game afterwards
        std::string pairs;                  // "found/pairs" shown after the rebuild
        std::vector<int> then;              // a move that must then work
        int answered_first = 0;             // calls of that RPC answered before the failing one
    };
    const Case cases[] = {
        {"a card the server opened, its reply lost", "getcardrpc", Reply::network_failure(), {0}, {}, {0}, "0/2", {2}},
        {"a card refused", "getcardrpc", Reply::fail(400, 3, "Card 0 is already open"), {0}, {}, {}, "0/2", {0, 2}},
        {"a pair the server matched, its reply lost", "checkpaircardsrpc", Reply::network_failure(), {0, 2}, {0, 2}, {},
         "1/2", {1, 3}},
        // Both cards open on the server: the rebuilt table shows them and checks the pair itself.
        {"the second card of a pair, its reply lost", "getcardrpc", Reply::network_failure(), {0, 2}, {}, {0, 2}, "0/2", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh server, so its call counts start at zero and no queued reply is
        // left over from the case before.
        TearDown();
        server = std::make_shared<ScriptedServer>();
        SetUp();
        play();
        // Set after play() and before the failing call, so the state read that follows the failure
        // finds the server's game as it stands by then.
        matched = c.matched;
        open = c.open;
        // Queued replies are used in order. In the last case card 0 gets a real answer and the
        // failure then meets card 2.
        for (int n = 0; n < c.answered_first; ++n)
            server->once(c.rpc, Reply::fn([this](const std::string& i) { return std::to_string(faces.at(std::stoul(i))); }));
        server->once(c.rpc, c.reply);
        for (int i : c.take) take(i);
        ASSERT_TRUE(step_until([&] { return server->count("rpcGetMemoryState") == 1; }, 15)) << "no state read";
        step(2);
        EXPECT_EQ(text(std::string(kUi) + "/Hud/Pairs/OpenPairsDisplay"), c.pairs);
        // A matched card no longer takes clicks, also when the table was rebuilt rather than
        // played to this point.
        for (int i : c.matched) EXPECT_FALSE(card(i)->image->raycast_target) << "matched card " << i;
        for (int i : c.open) EXPECT_EQ(shown(i), face(faces[static_cast<std::size_t>(i)])) << "open card " << i;
        // Counted after the rebuild, because the third case has already sent one pair check, the
        // one whose reply was lost.
        const int checks = server->count("checkpaircardsrpc");
        run_for(1.5);
        // The cards taken complete a real pair, with card 0 already open in the first case, so the
        // client has to ask the server. The last case takes none: its rebuilt table must send the
        // check by itself.
        for (int i : c.then) take(i);
        ASSERT_TRUE(step_until([&] { return server->count("checkpaircardsrpc") == checks + 1; }, 5)) << "the move after";
        // Still one read: the move that succeeded must not cause another.
        EXPECT_EQ(server->count("rpcGetMemoryState"), 1);
    }
}

TEST_F(Memory, PlayTappedTwiceWhileTheStartWaitsStartsOneGame) {
    // The delay keeps the start unanswered over the two steps before the second tap.
    server->on("startmemoryrpc", Reply::text("true").after(8));
    open_screen();
    ASSERT_TRUE(click("PlayButton"));
    step(2);
    ASSERT_TRUE(click("PlayButton"));
    ASSERT_TRUE(step_until([this] { return world().filter<Include<CountdownState>>().size() == 1; }, 3));
    // Runs on after the game has begun, so that a second start, if the tap had caused one, would
    // show in the counts.
    step(10);
    EXPECT_EQ(server->count("startmemoryrpc"), 1);
    EXPECT_EQ(server->count("startstagerpc"), 1);
}

TEST_F(Memory, AStateReadNamesOnlyTakenFaces) {
    open = {1};
    matched = {0, 2};
    // No game is started; the fixture's text goes straight to the parser. Card 1 is open with face
    // 5, cards 0 and 2 are matched, and card 3 is not named at all.
    const auto st = parse_memory_state(state());
    EXPECT_EQ(st.game, MemoryState::Game::Playing);
    EXPECT_EQ(st.open, (std::vector<std::pair<int, int>>{{1, 5}}));
    EXPECT_EQ(st.matched.size(), 2u);
    // An unknown Game value must throw rather than pass as one of the known states.
    EXPECT_THROW(parse_memory_state(R"({"Game":"odd"})"), std::exception);
}

}  // namespace
}  // namespace kivo::testing
