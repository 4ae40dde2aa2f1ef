// The training fight: turn order and hand limits, attacks resolved from the deck (effects over
// rounds, Strength, block and "BlockFall"), health in 0..1, the reward paid once, giving up,
// and the tired pet's refusal. The tutorial's steps live in tutorial_test.cpp.
#include <gtest/gtest.h>

#include <fstream>

#include "backend/auth/signin.hpp"
#include "backend/game/areas.hpp"
#include "backend/game/training.hpp"
#include "backend/store/accounts.hpp"
#include "backend/tests/testkit.hpp"

using namespace kivo::server;
using namespace kivo::server::test;
using nlohmann::json;
namespace tr = kivo::server::training;

namespace {

// Plays fights at three depths. The fixture tests send RPCs for one fresh player through an
// in-process harness with the clock held at kBorn; the fight is kept between calls, so each move
// depends on the ones before it and the order of rows matters. The rules tests skip the player and
// call the attack resolver and the text codecs directly, with health in thousandths (1000 is full,
// a 10% hit takes 100). The last test repeats the opening moves over HTTP to check the shape of
// the replies.
constexpr std::int64_t kBorn = 1'700'000'000;

// Every draw is the one card, so the flow is deterministic: 40% a hit, 3 hits to win.
const char* kOneCard = R"({
  "player_hand": 3, "bot_hand": 3, "min_sleep": 25, "sleep_cost": 10, "activity_gain": 5,
  "strength_bonus_percent": 0, "max_strength_bonus_percent": 0, "block_break": 1000, "block_fall_percent": 50,
  "win_reward": 40, "win_characteristic": {"Strength": 2},
  "deck": [{"Name": "Punch", "TypeAction": "Attack", "Damage": 40,
            "Effect": {"TypeEffect": "None", "Rounds": 0, "Value": 0}, "Description": "40%"}]})";

// Decay is zero, so sleep and activity move only by what a fight costs or gives. Fatigue 50 with a
// cost of 10 and a minimum of 25 allows three starts (50, 40, 30) before the fourth is refused at
// 20.
const char* kPet = R"({
  "start": {"Fatigue": 50, "Satiety": 60, "Mood": 70, "Physical": 80,
            "Strength": 5, "Agility": 6, "Stamina": 7, "Intellect": 8, "coins": 100, "gems": 5, "tickets": 3},
  "decay_per_hour": {"Fatigue": 0, "Satiety": 0, "Mood": 0, "Physical": 0},
  "rest_recovery_per_hour": 20, "max_change": 100, "max_characteristic": 1000})";

struct Training : ::testing::Test {
    // The pet and tutorial areas are registered too: the tests read coins, state and
    // characteristics through pet RPCs, and the tutorial's progress decides how many cards the bot
    // holds.
    AreaHarness h{"training", {{"pet.json", kPet}, {"training.json", kOneCard}}, [](Registry& r, const Content& c) {
                      register_pet_area(r, c);
                      register_tutorial_area(r, c);
                      register_training_area(r, c);
                  }};
    std::unique_ptr<Store>& store = h.store;
    // Members are initialised in the order they are declared, so h must stay above this line,
    // which already calls it.
    std::string user = h.new_player(kBorn, "0x00000000000000000000000000000000000000aa");

    // An RpcError comes back as {"error": code}.
    json call(const std::string& id, const std::string& payload = "") {
        // The time is the same for every call, so no hours pass between moves and the numbers
        // depend on the moves alone.
        auto r = h.call(user, id, payload, std::chrono::system_clock::time_point(std::chrono::seconds(kBorn)));
        // The message text is dropped so that a refusal compares equal to kRefused or kBadPayload
        // as a whole object.
        if (r.is_object() && r.contains("error")) r.erase("message");
        return r;
    }
    // Steps are accepted only one forward at a time, so this order is required. Afterwards the
    // bot's full hand is three cards; a test that skips this call gets two.
    void finish_tutorial() {
        for (const char* s : {"Mood", "Train", "Medetation", "End"}) call("rpcSetTutorialStep", s);
    }
    json coins() { return call("rpcGetSoftValuta")["coins"]; }
    void set_tickets(std::int64_t n, std::int64_t at) { h.set_tickets(user, n, at); }
    std::int64_t tickets(std::int64_t at) { return h.tickets(user, at); }

};

// Code 9 is a well-formed request that the present state does not allow, such as a move out of
// turn; code 3 below is a payload the RPC does not understand, whatever the state.
const json kRefused = json{{"error", 9}};
const json kBadPayload = json{{"error", 3}};

// "True" names the player's side and "False" the bot's. Drawing, blocking and attacking each pass
// the turn, while a refusal must leave it where it was, or the following rows would fail.
TEST_F(Training, MovesFollowTheTurnOrderAndHandLimits) {
    finish_tutorial();  // the bot's full hand: 3 cards
    EXPECT_EQ(call("rpcTakeCard", "True"), kRefused) << "no fight yet";
    ASSERT_EQ(call("rpcStartGame"), json(true));
    // Each row: a move, what it answers (a card's name, a reply, or the refusal).
    struct Step { const char* rpc; const char* payload; json expect; };
    // Hands grow in turn to three each. Blocking keeps the player's cards, and the bot's 3 × 40%
    // stays below the break of 1000, so the block holds. The player's own attack then takes 120%
    // from a full bot, which ends at 0.
    const std::vector<Step> steps = {
        {"rpcTakeCard", "True", "Punch"},       // the opening deal
        {"rpcTakeCard", "True", kRefused},      // a bot move is owed
        {"rpcSetBlock", "True", kRefused},
        {"rpcAttack", "True", kRefused},
        {"rpcAttack", "False", kRefused},       // the bot's hand is not full
        {"rpcTakeCard", "False", "Punch"},
        {"rpcTakeCard", "False", kRefused},     // the player's turn now
        {"rpcAttack", "False", kRefused},
        {"rpcTakeCard", "True", "Punch"},
        {"rpcTakeCard", "False", "Punch"},
        {"rpcTakeCard", "True", "Punch"},       // three in hand
        {"rpcTakeCard", "False", "Punch"},      // the bot's three
        {"rpcTakeCard", "True", kRefused},      // the player's hand is full
        {"rpcSetBlock", "True", true},
        {"rpcTakeCard", "False", kRefused},     // the bot's hand is full
        {"rpcAttack", "False", "Block"},        // held: 120% stopped
        {"rpcAttack", "True", "Hit"},           // 3 × 40% from the kept hand
        {"rpcAttack", "False", kRefused},       // the bot's hand went with its attack
    };
    for (const auto& s : steps) {
        auto got = call(s.rpc, s.payload);
        // A draw answers with the whole card, so it is cut down to its name to fit the same column
        // as the plain replies.
        if (got.is_object() && got.contains("Name")) got = got["Name"];
        EXPECT_EQ(got, s.expect) << s.rpc << " " << s.payload;
    }
    // Still full: the bot's only attack was stopped by the block.
    EXPECT_EQ(call("rpcGetPlayerHp"), json(1));
    EXPECT_EQ(call("rpcGetBotHp"), json(0));
    EXPECT_EQ(call("rpcTakeCard", "False"), kRefused) << "the fight is over";
}

TEST_F(Training, PayloadsOfAnotherFormAreRefusedAndChangeNothing) {
    ASSERT_EQ(call("rpcStartGame"), json(true));
    // The words are case-sensitive. A block accepts only "True", the end check only an empty
    // payload or "end", and a start or a health read takes no payload.
    for (auto [rpc, payload] : std::vector<std::pair<const char*, const char*>>{
             {"rpcTakeCard", "true"}, {"rpcTakeCard", ""}, {"rpcTakeCard", "1"}, {"rpcAttack", "yes"},
             {"rpcSetBlock", "False"}, {"rpcSetBlock", ""}, {"rpcCheckEndTraining", "END"},
             {"rpcCheckEndTraining", "-1"}, {"rpcGetBotHp", "x"}, {"rpcStartGame", "True"}})
        EXPECT_EQ(call(rpc, payload), kBadPayload) << rpc << " " << payload;
    // This draw succeeds only if the fight is still running and it is still the player's turn. Had
    // one of the payloads above counted as a draw, the bot would be owed a move and this would be
    // refused.
    EXPECT_EQ(call("rpcTakeCard", "True")["Name"], "Punch") << "still the opening deal";
}

// The end check answers -1 while the fight runs, the reward after a win and 0 after a loss. It can
// be repeated, so the answer alone does not prove a single payment; the coins and Strength do.
TEST_F(Training, AWinPaysTheRewardOnceAndGivingUpPaysNothing) {
    finish_tutorial();
    // Read after the tutorial, so that coins paid for its steps are not mistaken for the reward.
    const auto before = coins().get<int>();
    ASSERT_EQ(call("rpcStartGame"), json(true));
    EXPECT_EQ(call("rpcCheckEndTraining"), json(-1));
    for (int round = 0; round < 3; ++round) {  // player draws, bot draws: the bot's hand fills on the third
        call("rpcTakeCard", "True");
        call("rpcTakeCard", "False");
    }
    // Three cards of 40% make 1200 thousandths against 1000, so one attack decides the fight.
    EXPECT_EQ(call("rpcAttack", "True"), "Hit");  // 120% of the bot's health
    EXPECT_EQ(call("rpcCheckEndTraining"), json(40));
    EXPECT_EQ(call("rpcCheckEndTraining"), json(40));
    EXPECT_EQ(call("rpcCheckEndTraining", "end"), json(40)) << "a finished fight is not given up";
    EXPECT_EQ(coins(), before + 40);
    // 5 at the start plus 2 for the win. A second payment would show 9.
    EXPECT_EQ(call("rpcGetKivoCharacteristics")["Strength"], 7);

    // A finished fight does not stand in the way of a new one, and sleep is 40 here, still above
    // the minimum of 25.
    ASSERT_EQ(call("rpcStartGame"), json(true));
    call("rpcTakeCard", "True");
    EXPECT_EQ(call("rpcCheckEndTraining", "end"), json(0));
    EXPECT_EQ(call("rpcCheckEndTraining"), json(0));
    // Giving up closes the fight, so the bot's draw is refused although it was the bot's turn.
    EXPECT_EQ(call("rpcTakeCard", "False"), kRefused);
    EXPECT_EQ(coins(), before + 40);
}

TEST_F(Training, TheStateReadsBackTurnHandsHealthAndTheEndWithoutChangingAnything) {
    finish_tutorial();
    // Before the first start the state can still be read and reports "none" rather than an error.
    EXPECT_EQ(call("rpcGetTrainingState")["Fight"], "none");
    EXPECT_EQ(call("rpcGetTrainingState", "x"), kBadPayload);
    ASSERT_EQ(call("rpcStartGame"), json(true));
    // Each row: a move, then what a state read answers.
    struct Row { const char* rpc; const char* payload; const char* turn; std::size_t mine, bots; json bot_hp; const char* fight; };
    // The attack in the sixth row plays two cards, 2 × 40% = 80%, and leaves the bot 0.2. The bot
    // then draws its third card, which it needs before it may attack, and the block stops that
    // attack, so health stays at 0.2 to the end.
    const std::vector<Row> rows = {
        {nullptr, nullptr, "player", 0, 0, 1, "running"},
        {"rpcTakeCard", "True", "bot", 1, 0, 1, "running"},
        {"rpcTakeCard", "False", "player", 1, 1, 1, "running"},
        {"rpcTakeCard", "True", "bot", 2, 1, 1, "running"},
        {"rpcTakeCard", "False", "player", 2, 2, 1, "running"},
        {"rpcAttack", "True", "bot", 0, 2, 0.2, "running"},
        {"rpcTakeCard", "False", "player", 0, 3, 0.2, "running"},
        {"rpcSetBlock", "True", "bot", 0, 3, 0.2, "running"},
        {"rpcAttack", "False", "player", 0, 0, 0.2, "running"},
        {"rpcTakeCard", "True", "bot", 1, 0, 0.2, "running"},
    };
    for (const auto& r : rows) {
        // The first row has no move and looks at the fight as it was dealt; the null must be
        // tested before a string is built from it.
        SCOPED_TRACE(r.rpc ? std::string(r.rpc) + " " + r.payload : "start");
        if (r.rpc) {
            // contains() is false for JSON that is not an object, so replies such as true or "Hit"
            // pass here as well.
            ASSERT_FALSE(call(r.rpc, r.payload).contains("error"));
        }
        const json st = call("rpcGetTrainingState");
        const json again = call("rpcGetTrainingState");
        // The two reads are compared whole, so a read that drew a card or passed the turn would
        // show up even in a field not checked below.
        EXPECT_EQ(st, again) << "a read changes nothing";
        EXPECT_EQ(st["Fight"], r.fight);
        EXPECT_EQ(st["Turn"], r.turn);
        EXPECT_EQ(st["PlayerHand"].size(), r.mine);
        EXPECT_EQ(st["BotHand"].size(), r.bots);
        EXPECT_EQ(st["BotHp"], r.bot_hp);
        EXPECT_EQ(st["PlayerHp"], call("rpcGetPlayerHp"));
        EXPECT_EQ(st["PlayerHandLimit"], 3);
        EXPECT_EQ(st["BotHandLimit"], 3);
        for (const auto& c : st["PlayerHand"]) EXPECT_EQ(c["Name"], "Punch");
    }
    EXPECT_EQ(call("rpcCheckEndTraining", "end"), json(0));
    // A fight given up is stored as lost, with no separate state for it.
    EXPECT_EQ(call("rpcGetTrainingState")["Fight"], "lost");
}

// Too little sleep is answered with false, not with an error code, and takes nothing from the pet.
TEST_F(Training, ATiredPetIsRefusedAndAFightCostsSleepAndLiftsActivity) {
    auto state = [&] { return call("rpcGetKivoState"); };
    ASSERT_EQ(call("rpcStartGame"), json(true));  // 50 → 40 sleep, 80 → 85 activity
    EXPECT_EQ(state()["Fatigue"], 40);
    EXPECT_EQ(state()["Physical"], 85);
    // Starting again while a fight is running is accepted and costs sleep each time, which is how
    // the test tires the pet without playing.
    ASSERT_EQ(call("rpcStartGame"), json(true));  // 30
    ASSERT_EQ(call("rpcStartGame"), json(true));  // 20
    // The pet starts with three tickets; with them left, the next start would be paid for instead
    // of refused.
    set_tickets(0, kBorn);
    EXPECT_EQ(call("rpcStartGame"), json(false)) << "sleep 20 is below 25";
    EXPECT_EQ(state()["Fatigue"], 20);
    set_tickets(1, kBorn);  // a ticket lets the tired pet fight anyway
    EXPECT_EQ(call("rpcStartGame"), json(true));
    EXPECT_EQ(state()["Fatigue"], 10);
    // The one ticket is spent, and the usual 10 sleep is charged on top of it.
    EXPECT_EQ(tickets(kBorn), 0);
}

// finish_tutorial is deliberately not called. The limit of three drops to two, so the bot may
// attack after two draws, where the same attack after the tutorial would need a third card.
TEST_F(Training, TheBotAttacksOneCardShortWhileTheTutorialRuns) {
    ASSERT_EQ(call("rpcStartGame"), json(true));
    call("rpcTakeCard", "True");
    call("rpcTakeCard", "False");
    call("rpcTakeCard", "True");
    call("rpcTakeCard", "False");
    // Blocking hands the turn to the bot, so the refusal below comes from its full hand and not
    // from the turn order.
    call("rpcSetBlock", "True");
    EXPECT_EQ(call("rpcTakeCard", "False"), kRefused) << "two of three slots is the tutorial's full hand";
    EXPECT_EQ(call("rpcAttack", "False"), "Block");
}

// The resolution of one attack, on a deck of distinct cards.
TEST(TrainingRules, AttacksResolveTheHandWithEffectsStrengthAndBlocks) {
    auto dir = temp_dir("trainingrules");
    // Hands in the cases below hold positions in this deck: 0 Hit, 1 Big, 2 Heal, 3 Poison, 4
    // Regen, 5 Weak. Inserting or moving a card changes what they mean. The unnamed stream closes
    // at the end of the statement, so the file is complete before it is loaded.
    std::ofstream(dir / "training.json") << R"({
      "player_hand": 3, "bot_hand": 3, "min_sleep": 25, "sleep_cost": 10, "activity_gain": 5,
      "strength_bonus_percent": 2, "max_strength_bonus_percent": 50, "block_break": 30, "block_fall_percent": 50,
      "win_reward": 40,
      "deck": [
        {"Name": "Hit", "TypeAction": "Attack", "Damage": 10, "Effect": {"TypeEffect": "None", "Rounds": 0, "Value": 0}, "Description": "d"},
        {"Name": "Big", "TypeAction": "Attack", "Damage": 30, "Effect": {"TypeEffect": "None", "Rounds": 0, "Value": 0}, "Description": "d"},
        {"Name": "Heal", "TypeAction": "Heal", "Damage": 20, "Effect": {"TypeEffect": "None", "Rounds": 0, "Value": 0}, "Description": "d"},
        {"Name": "Poison", "TypeAction": "Attack", "Damage": 0, "Effect": {"TypeEffect": "Poison", "Rounds": 2, "Value": 5}, "Description": "d"},
        {"Name": "Regen", "TypeAction": "Heal", "Damage": 0, "Effect": {"TypeEffect": "Regeneration", "Rounds": 1, "Value": 7}, "Description": "d"},
        {"Name": "Weak", "TypeAction": "Attack", "Damage": 0, "Effect": {"TypeEffect": "Weakness", "Rounds": 1, "Value": 50}, "Description": "d"}
      ]})";
    const auto rules = tr::Rules::from_content(*Content::load(dir));
    // The rules are used long after this, so they must not read from the directory again.
    std::filesystem::remove_all(dir);

    // Index 0 is the player and 1 the bot, for health, hands, the attacking side and the holder of
    // an effect. An effect lists its holder, kind, rounds left and value in percent.
    struct Case {
        const char* what;
        std::int64_t hp0, hp1;
        std::vector<int> player, bot;
        bool block;
        std::vector<tr::Effect> effects;
        int side;
        std::int64_t strength;
        std::int64_t want0, want1;
        tr::Outcome outcome;
        bool player_hand_kept;
    };
    using E = tr::EffectKind;
    // Strength 10 at 2% a point turns 100 into 120, leaving 880; Strength 1000 stops at +50%, so
    // 150. Hit and Hit make 20%, under the break of 30, and are blocked. Big and Hit make 40%,
    // break the block, and half gets through: 1000 to 800. Poison 5 takes 50 before a Hit takes
    // 100, giving 850. Weakness 50 cuts Big from 300 to 150. Regeneration 7 lifts 500 to 570.
    const std::vector<Case> cases = {
        {"two hits", 1000, 1000, {0, 0}, {}, false, {}, 0, 0, 1000, 800, tr::Outcome::Hit, false},
        {"strength 10 adds 20%", 1000, 1000, {0}, {}, false, {}, 0, 10, 1000, 880, tr::Outcome::Hit, false},
        {"strength bonus capped at 50%", 1000, 1000, {0}, {}, false, {}, 0, 1000, 1000, 850, tr::Outcome::Hit, false},
        {"the bot gains no strength", 1000, 1000, {0}, {0}, false, {}, 1, 10, 900, 1000, tr::Outcome::Hit, true},
        {"heal capped at full", 950, 1000, {2, 0}, {}, false, {}, 0, 0, 1000, 900, tr::Outcome::Hit, false},
        {"damage stops at 0", 1000, 150, {1}, {}, false, {}, 0, 0, 1000, 0, tr::Outcome::Hit, false},
        {"block holds below the break", 1000, 1000, {0}, {0, 0}, true, {}, 1, 0, 1000, 1000, tr::Outcome::Block, true},
        {"block holds off poison too", 1000, 1000, {0}, {3, 0}, true, {}, 1, 0, 1000, 1000, tr::Outcome::Block, true},
        {"BlockFall halves and drops the hand", 1000, 1000, {0}, {1, 0}, true, {}, 1, 0, 800, 1000, tr::Outcome::BlockFall,
         false},
        {"poison ticks at the round's start", 1000, 1000, {0}, {}, false, {{1, E::Poison, 2, 5}}, 0, 0, 1000, 850,
         tr::Outcome::Hit, false},
        {"regeneration ticks", 500, 1000, {0}, {}, false, {{0, E::Regeneration, 1, 7}}, 0, 0, 570, 900, tr::Outcome::Hit,
         false},
        {"weakness softens the weakened side", 1000, 1000, {0}, {1}, false, {{1, E::Weakness, 1, 50}}, 1, 0, 850, 1000,
         tr::Outcome::Hit, true},
        {"poison at 0 ends before the cards", 1000, 40, {2}, {}, false, {{1, E::Poison, 1, 5}}, 0, 0, 1000, 0,
         tr::Outcome::Hit, false},
    };
    for (const auto& c : cases) {
        tr::Fight f;
        f.hp[0] = c.hp0;
        f.hp[1] = c.hp1;
        f.hand[0] = c.player;
        f.hand[1] = c.bot;
        f.block = c.block;
        f.effects = c.effects;
        // The fight is changed in place, and only the outcome is returned.
        const auto outcome = tr::resolve_attack(rules, f, c.side, c.strength);
        EXPECT_EQ(f.hp[0], c.want0) << c.what;
        EXPECT_EQ(f.hp[1], c.want1) << c.what;
        EXPECT_EQ(outcome, c.outcome) << c.what;
        // The player's cards survive a bot attack unless the block falls; after the player's own
        // attack they are spent.
        EXPECT_EQ(!f.hand[0].empty(), c.player_hand_kept) << c.what;
        // The attacker's hand is used up even when the block stops it.
        EXPECT_TRUE(f.hand[c.side].empty()) << c.what;
        // A block covers one attack, whether it held or fell.
        EXPECT_FALSE(f.block) << c.what;
    }

    // Effects a card leaves run for their rounds and then go.
    tr::Fight f;
    f.hand[0] = {3};
    // The Poison card has no damage of its own. It is added after this attack's ticks, so its
    // first 5% comes with the next attack.
    tr::resolve_attack(rules, f, 0, 0);
    tr::resolve_attack(rules, f, 1, 0);  // bot attacks with nothing: poison 5%
    tr::resolve_attack(rules, f, 1, 0);  // and 5% again, then gone
    // One attack more than the poison has rounds: an effect that outlived its count would take the
    // bot to 850 here.
    tr::resolve_attack(rules, f, 1, 0);
    // The fight starts at 1000 by default and loses 50 twice.
    EXPECT_EQ(f.hp[1], 900);
    EXPECT_TRUE(f.effects.empty());
}

// Health is written as a fraction of 1 with no trailing zeros, so 750 gives "0.75", while the
// zeros after the point are kept, so 5 gives "0.005". The second argument of decode_hand is the
// deck size: with 8 cards, 7 is the last valid position and 9 is dropped without losing the 2
// before it.
TEST(TrainingRules, HealthTextsAndStoredHandsRoundTrip) {
    EXPECT_EQ(tr::hp_text(1000), "1");
    EXPECT_EQ(tr::hp_text(0), "0");
    EXPECT_EQ(tr::hp_text(333), "0.333");
    EXPECT_EQ(tr::hp_text(750), "0.75");
    EXPECT_EQ(tr::hp_text(5), "0.005");
    EXPECT_EQ(tr::decode_hand(tr::encode_hand({2, 0, 7}), 8), (std::vector<int>{2, 0, 7}));
    EXPECT_EQ(tr::decode_hand("2,9", 8), (std::vector<int>{2})) << "a card the deck no longer has is dropped";
    const auto effects = tr::decode_effects(tr::encode_effects({{1, tr::EffectKind::Poison, 2, 5}}));
    // Stops the test here if nothing was decoded, since the lines below index the first element.
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_EQ(effects[0].kind, tr::EffectKind::Poison);
    EXPECT_EQ(effects[0].rounds, 2);
}

TEST(TrainingRules, TheShippedDeckLoadsAndBadContentNamesTheKey) {
    const auto shipped = tr::Rules::from_content(*Content::load(KIVO_SOURCE_DIR "/assets/server"));
    EXPECT_GE(shipped.deck.size(), 8u);
    auto dir = temp_dir("trainingbad");
    // Only the card's name is unacceptable, so the error can point to nothing else. The key
    // includes the card's position, which tells an editor of the deck where to look.
    std::ofstream(dir / "training.json") << R"({"player_hand": 3, "bot_hand": 3, "min_sleep": 25, "sleep_cost": 1,
      "activity_gain": 1, "strength_bonus_percent": 1, "max_strength_bonus_percent": 1, "block_break": 1,
      "block_fall_percent": 1, "win_reward": 1,
      "deck": [{"Name": "../x", "TypeAction": "Attack", "Damage": 1,
                "Effect": {"TypeEffect": "None", "Rounds": 0, "Value": 0}, "Description": "d"}]})";
    try {
        tr::Rules::from_content(*Content::load(dir));
        // Reached only if the bad deck loaded without throwing.
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("deck[0].Name"), std::string::npos) << e.what();
    }
    std::filesystem::remove_all(dir);
}

TEST(TrainingServer, AFightOverHttp) {
    TestServer s;
    auto p = sign_in(s);
    // The reply wraps its result as JSON text inside a JSON string, so it has to be parsed a
    // second time.
    auto payload = [&](const Reply& r) { return json::parse(r.json()["payload"].get<std::string>()); };
    EXPECT_EQ(payload(rpc(s, "rpcStartGame", p.token, "")), json(true));
    const auto card = payload(rpc(s, "rpcTakeCard", p.token, "True"));
    // The drawn card is not known in advance here, so the fields are checked for their types and
    // not their values.
    for (const char* k : {"Name", "TypeAction", "Description"}) EXPECT_TRUE(card[k].is_string()) << k;
    EXPECT_TRUE(card["Damage"].is_number_integer());
    EXPECT_TRUE(card["Effect"]["Rounds"].is_number_integer());
    // The player has just drawn and the bot owes a move, so the same request is refused the second
    // time.
    auto refused = rpc(s, "rpcTakeCard", p.token, "True");
    EXPECT_EQ(refused.json()["code"], 9);
    EXPECT_EQ(payload(rpc(s, "rpcGetPlayerHp", p.token, "")), json(1));
    EXPECT_EQ(payload(rpc(s, "rpcCheckEndTraining", p.token, "")), json(-1));
}

}  // namespace
