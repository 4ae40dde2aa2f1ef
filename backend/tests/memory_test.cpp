// The Memory area: the game's rules with the clock injected (a whole game, every refusal as a
// table, time-outs, the reward paid once, two games in a row), the deal, the content checks, and a
// cheater speaking the RPCs to a real server over HTTP.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "backend/auth/signin.hpp"
#include "backend/game/areas.hpp"
#include "backend/game/memory.hpp"
#include "backend/game/pet.hpp"
#include "backend/store/accounts.hpp"
#include "backend/tests/testkit.hpp"

using namespace kivo::server;
using namespace kivo::server::test;
using nlohmann::json;

namespace {

// Every fixture test starts at this fixed instant, so a time-out is a plain addition to `now`.
// Calls that take seconds get it divided by 1000, that is 1'700'000'000.
constexpr std::int64_t kT0 = 1'700'000'000'000;  // ms

// Zero decay keeps moving the clock from changing Fatigue or Mood by itself. A start costs 8
// Fatigue and needs 25, so a fresh player affords four games (at 50, 42, 34 and 26). A test that
// starts a fifth game would fall below the threshold.
const char* kPetJson = R"({
  "start": {"Fatigue": 50, "Satiety": 60, "Mood": 70, "Physical": 80,
            "Strength": 5, "Agility": 6, "Stamina": 7, "Intellect": 8, "coins": 100, "gems": 5, "tickets": 3},
  "decay_per_hour": {"Fatigue": 0, "Satiety": 0, "Mood": 0, "Physical": 0},
  "rest_recovery_per_hour": 20, "max_change": 100, "max_characteristic": 1000})";

// Two stages: 2x2 (two pairs), then 3x1 (one pair and a card that never matches).
const char* kMemoryJson = R"({
  "faces": 18, "energy_cost": 8, "mood_lift": 6, "min_sleep": 25, "grace_seconds": 1,
  "pair_points": 10, "speed_bonus": 10, "speed_window_seconds": 10, "reward_base": 10, "points_per_coin": 5,
  "stages": [{"rows": 2, "columns": 2, "time": 20}, {"rows": 3, "columns": 1, "time": 20}]})";

// Writes both files over whatever an earlier call left in `dir`. Each stream is a temporary that
// closes at the end of its statement, so the text is on disk before the load reads it.
std::shared_ptr<Content> content_in(const std::filesystem::path& dir, const char* memory) {
    std::ofstream(dir / "pet.json") << kPetJson;
    std::ofstream(dir / "memory.json") << memory;
    return Content::load(dir);
}

// GoogleTest builds a new fixture for each test, so store, player and clock never carry over. The
// pet area is registered next to the memory area because the tests read and set Fatigue, Mood and
// coins through its calls.
struct Memory : ::testing::Test {
    AreaHarness h{"memory", {{"pet.json", kPetJson}, {"memory.json", kMemoryJson}}, [](Registry& r, const Content& c) {
                      register_pet_area(r, c);
                      register_memory_area(r, c);
                  }};
    // References into the harness. Members initialise in declaration order, so `h` has to stay
    // above these two and above `user`.
    std::unique_ptr<Store>& store = h.store;
    Settings& settings = h.settings;
    std::string user = h.new_player(kT0 / 1000, "0x00000000000000000000000000000000000000aa");
    // Milliseconds. Nothing but the tests moves it, and `call` hands it to the server as the
    // current time.
    std::int64_t now = kT0;
    Memory() { settings.allow_tuning = true; }  // the pet is set up through the tuning calls

    // Calls an RPC at `now` (ms); an RpcError comes back as {"error": code, "message": ...}.
    json call(const std::string& id, const std::string& payload = "") {
        return h.call(user, id, payload, std::chrono::system_clock::time_point(std::chrono::milliseconds(now)));
    }
    // The deal as stored (the test's view behind the table).
    std::vector<int> faces() {
        // Parses the comma-separated column: "3,7,3,7" becomes {3, 7, 3, 7}, where the position is
        // the card index that getcardrpc takes. The row is dereferenced directly, so a game must
        // have been started before this is used.
        return store->with(Access::Read, [&](Transaction& tx) {
            std::vector<int> out;
            const std::string t = tx.query_one("SELECT faces FROM memory_games WHERE user_id = ?", user)->text(0);
            for (std::size_t i = 0; i < t.size();) {
                auto e = t.find(',', i);
                // The last number has no comma after it. Taking the end of the text instead
                // includes it, and the next `i` then lies past the end and stops the loop.
                if (e == std::string::npos) e = t.size();
                out.push_back(std::stoi(t.substr(i, e - i)));
                i = e + 1;
            }
            return out;
        });
    }
    std::string game_row() {
        // Flattens the game's progress into one string, so that equality before and after a call
        // proves that none of the listed columns changed. Columns left out of the SELECT are not
        // covered by that proof.
        return store->with(Access::Read, [&](Transaction& tx) {
            auto r = tx.query_one("SELECT stage, state, faces, matched, pairs_found, first_card, second_card, score, "
                                  "reward FROM memory_games WHERE user_id = ?", user);
            if (!r) return std::string("none");
            std::string s;
            // Null gets its own word, so it cannot be mistaken for card 0 or an empty text. The
            // lambda is instantiated for every alternative of the column variant, so whatever is
            // neither text nor null has to be accepted by std::to_string.
            for (auto& c : r->cols) s += std::visit([](auto& v) -> std::string {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) return v + ";";
                else if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::nullptr_t>) return "null;";
                else return std::to_string(v) + ";";
            }, c);
            return s;
        });
    }
    // Two cards of the current stage with equal faces, not in `skip`.
    std::pair<int, int> a_pair(const std::set<int>& skip = {}) {
        // The stored deal does not say which cards are already matched, so the caller lists those
        // in `skip`. With faces {3, 7, 3, 7} the first call gives {0, 2}, and skipping those two
        // gives {1, 3}. The lower index always comes first.
        auto f = faces();
        for (int i = 0; i < static_cast<int>(f.size()); ++i)
            for (int j = i + 1; j < static_cast<int>(f.size()); ++j)
                if (f[i] == f[j] && !skip.count(i) && !skip.count(j)) return {i, j};
        throw std::logic_error("no pair left");
    }
    std::pair<int, int> a_mismatch() {
        // Compares against card 0 alone. That is enough for both stages used here, since each
        // holds at least two different faces. Matched cards are not excluded, so it is meant for a
        // fresh stage.
        auto f = faces();
        for (int j = 1; j < static_cast<int>(f.size()); ++j)
            if (f[0] != f[j]) return {0, j};
        throw std::logic_error("no mismatch");
    }
    static std::string check(int a, int b) {
        // Keeps the order of its arguments, which lets a test confirm a pair in reverse.
        return "{\"FirstCard\":" + std::to_string(a) + ",\"SecondCard\":" + std::to_string(b) + "}";
    }
    // Plays a full move in the order the rules demand: both cards opened, then the pair checked.
    // Neither card may be open already, or its getcardrpc is refused. EXPECT is used because
    // ASSERT needs a function that returns void.
    json match(std::pair<int, int> p) {
        EXPECT_TRUE(call("getcardrpc", std::to_string(p.first)).is_number_integer());
        EXPECT_TRUE(call("getcardrpc", std::to_string(p.second)).is_number_integer());
        return call("checkpaircardsrpc", check(p.first, p.second));
    }
    // `at` is in seconds here and in `tickets`, unlike `now`, so callers pass now / 1000.
    void set_tickets(std::int64_t n, std::int64_t at) { h.set_tickets(user, n, at); }
    std::int64_t tickets(std::int64_t at) { return h.tickets(user, at); }
    std::int64_t coins() { return call("rpcGetSoftValuta")["coins"].get<std::int64_t>(); }
    // Needs a started stage with nothing matched yet. Half the card count, rounded down, is the
    // number of pairs: 4 cards give two, 3 cards give one and leave the lone card. A failed ASSERT
    // leaves this helper but does not stop the calling test.
    void clear_stage() {
        std::set<int> done;
        const auto f = faces();
        for (std::size_t n = 0; n < f.size() / 2; ++n) {
            auto p = a_pair(done);
            ASSERT_EQ(match(p), json(true));
            done.insert({p.first, p.second});
        }
    }
};

TEST_F(Memory, AGameIsRefusedBelowTheSleepThresholdAndOtherwiseCostsSleepAndLiftsMood) {
    // Below the threshold a ticket is spent instead, if the player has one.
    struct Case { int sleep; int tickets; json reply; int sleep_after; int mood_after; int tickets_after; };
    // The threshold of 25 is inclusive. At 24 without tickets the reply is false and nothing
    // moves. At 24 with two tickets one ticket goes, and sleep still falls by 8 to 16 while mood
    // rises by 6 to 76. At 25 sleep falls to 17 and both tickets stay.
    for (const Case& c : {Case{24, 0, false, 24, 70, 0}, Case{24, 2, true, 16, 76, 1}, Case{25, 2, true, 17, 76, 2}}) {
        SCOPED_TRACE(c.sleep);
        SCOPED_TRACE(c.tickets);
        // The change calls take a difference, not a target, so each case first reads what the
        // previous one left. Going into the third case Fatigue is 16 and Mood 76, so +9 and -6 are
        // sent.
        call("rpcChangeFatigue", std::to_string(c.sleep - call("rpcGetKivoState")["Fatigue"].get<int>()));
        call("rpcChangeMood", std::to_string(70 - call("rpcGetKivoState")["Mood"].get<int>()));
        set_tickets(c.tickets, now / 1000);
        EXPECT_EQ(call("startmemoryrpc"), c.reply);
        EXPECT_EQ(call("rpcGetKivoState")["Fatigue"], c.sleep_after);
        EXPECT_EQ(call("rpcGetKivoState")["Mood"], c.mood_after);
        EXPECT_EQ(tickets(now / 1000), c.tickets_after);
    }
}

TEST_F(Memory, AWholeGameIsWonAndPaidOnce) {
    const auto before = coins();
    ASSERT_EQ(call("startmemoryrpc"), json(true));
    // -1 means the game is still running. It is already the answer before a first stage is dealt,
    // when there is no cleared stage either.
    EXPECT_EQ(call("rpcCheckEndGame"), json(-1));
    EXPECT_EQ(call("checkendrpc"), json(false));
    EXPECT_EQ(call("startstagerpc"), (json{{"NumberRows", 2}, {"NumberColumns", 2}, {"Time", 20}}));
    auto f = faces();
    ASSERT_EQ(f.size(), 4u);
    for (int v : f) EXPECT_TRUE(v >= 0 && v < 18);

    auto p = a_pair();
    // Two of the ten window seconds are used up, so 8 of the 10 bonus points remain on top of the
    // 10 for the pair.
    now += 2000;  // a fast pair earns more than a slow one
    ASSERT_EQ(match(p), json(true));
    const auto fast = call("rpcGetScoreMemory").get<std::int64_t>();
    EXPECT_EQ(fast, 10 + 8);
    EXPECT_EQ(call("checkendrpc"), json(false));
    EXPECT_EQ(call("rpcCheckEndGame"), json(-1));
    // The speed bonus counts from the previous pair, not from the start of the stage. Nine seconds
    // after the last pair leaves 1 point, while the eleven seconds since the stage began would
    // leave none.
    now += 9000;
    ASSERT_EQ(match(a_pair({p.first, p.second})), json(true));
    EXPECT_EQ(call("rpcGetScoreMemory").get<std::int64_t>() - fast, 10 + 1);
    EXPECT_EQ(call("checkendrpc"), json(true));
    EXPECT_EQ(call("rpcCheckEndGame"), json(-1));  // one more stage to go

    EXPECT_EQ(call("startstagerpc"), (json{{"NumberRows", 3}, {"NumberColumns", 1}, {"Time", 20}}));
    const auto deal = faces();
    EXPECT_EQ(std::set<int>(deal.begin(), deal.end()).size(), 2u);  // a pair and a lone card
    EXPECT_EQ(call("checkendrpc"), json(false));
    // No time has passed since this stage started, so the pair earns the full 20. The score is 18
    // + 11 + 20 = 49, and the reward is 10 + 49 / 5 = 19 in whole coins.
    ASSERT_EQ(match(a_pair()), json(true));
    const auto score = call("rpcGetScoreMemory").get<std::int64_t>();
    const auto reward = 10 + score / 5;
    EXPECT_EQ(call("checkendrpc"), json(true));
    // The coins are already in the balance here, before rpcCheckEndGame has reported the win.
    // Payment does not wait for the client to ask for its reward.
    EXPECT_EQ(coins(), before + reward);
    // The answer stays the reward for every later call, and nothing is paid again.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(call("rpcCheckEndGame"), json(reward));
    // A won game accepts no further stage or card.
    EXPECT_EQ(call("startstagerpc")["error"], 3);
    EXPECT_EQ(call("getcardrpc", "0")["error"], 3);
    EXPECT_EQ(coins(), before + reward);
}

TEST_F(Memory, EveryRefusalIsAnInvalidArgumentAndChangesNothing) {
    // The setup leaves one pair matched and one card of the other pair open. That single state
    // holds a matched card, an open card, a half-opened pair and an uncleared stage, so the whole
    // table can run against it.
    ASSERT_EQ(call("startmemoryrpc"), json(true));
    ASSERT_TRUE(call("startstagerpc").is_object());
    const auto pair = a_pair();
    const auto other = a_pair({pair.first, pair.second});
    ASSERT_EQ(match(other), json(true));  // `other` is matched from here on
    ASSERT_TRUE(call("getcardrpc", std::to_string(pair.first)).is_number_integer());
    struct Case { const char* what; std::string id, payload; };
    // Index 4 is just past the four cards of this 2x2 stage. 18446744073709551615 is the largest
    // unsigned 64-bit value and would become -1 if forced into a signed one. The 5000 nested
    // brackets check that deep nesting gets an ordinary refusal too.
    const Case cases[] = {
        {"payload on a call that takes none", "startmemoryrpc", "x"},
        {"payload on a call that takes none", "startstagerpc", "1"},
        {"payload on a call that takes none", "rpcCheckEndGame", "{\"a\":1}"},
        {"payload on a call that takes none", "checkendrpc", " "},
        {"payload on a call that takes none", "rpcGetScoreMemory", "0"},
        {"not a decimal index", "getcardrpc", ""},
        {"not a decimal index", "getcardrpc", "-1"},
        {"not a decimal index", "getcardrpc", "+1"},
        {"not a decimal index", "getcardrpc", "1.0"},
        {"not a decimal index", "getcardrpc", " 1"},
        {"not a decimal index", "getcardrpc", "one"},
        {"not a decimal index", "getcardrpc", "100"},
        {"index out of the stage", "getcardrpc", "4"},
        {"index out of the table", "getcardrpc", "36"},
        {"a matched card", "getcardrpc", std::to_string(other.first)},
        {"the open card again", "getcardrpc", std::to_string(pair.first)},
        {"malformed pair", "checkpaircardsrpc", ""},
        {"malformed pair", "checkpaircardsrpc", "{}"},
        {"malformed pair", "checkpaircardsrpc", "[0,1]"},
        {"malformed pair", "checkpaircardsrpc", "{\"FirstCard\":\"0\",\"SecondCard\":1}"},
        {"malformed pair", "checkpaircardsrpc", "{\"FirstCard\":0}"},
        {"malformed pair", "checkpaircardsrpc", "{\"FirstCard\":0,\"SecondCard\":1.5}"},
        {"malformed pair", "checkpaircardsrpc", "{\"FirstCard\":0,\"SecondCard\":1,\"Third\":2}"},
        {"malformed pair", "checkpaircardsrpc", "{\"FirstCard\":-1,\"SecondCard\":1}"},
        {"malformed pair", "checkpaircardsrpc", "{\"FirstCard\":0,\"SecondCard\":true}"},
        {"malformed pair", "checkpaircardsrpc", "{\"FirstCard\":18446744073709551615,\"SecondCard\":1}"},
        {"malformed pair", "checkpaircardsrpc", "{\"FirstCard\":0,\"SecondCard\":" + std::string(5000, '[') + std::string(5000, ']') + "}"},
        {"a pair not opened", "checkpaircardsrpc", check(pair.first, pair.second)},
        {"a matched pair again", "checkpaircardsrpc", check(other.first, other.second)},
        {"a stage not cleared", "startstagerpc", ""},
    };
    // Taken once, after the setup. Comparing it inside the loop ties a change to the case that
    // caused it, and no case can disturb the state the next one relies on.
    const auto row = game_row();
    const auto before = coins();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.id + " '" + c.payload + "'");
        const json r = call(c.id, c.payload);
        EXPECT_EQ(r.value("error", 0), 3) << r.dump();
        EXPECT_FALSE(r.value("message", "").empty());
        EXPECT_EQ(game_row(), row);
    }
    EXPECT_EQ(coins(), before);
}

TEST_F(Memory, AMoveIsTwoCardsAndAnEqualPairMustBeCheckedBeforeAThird) {
    ASSERT_EQ(call("startmemoryrpc"), json(true));
    ASSERT_TRUE(call("startstagerpc").is_object());
    // The stored deal, against which the faces returned by getcardrpc are compared.
    const auto f = faces();
    // A mismatch ends the move at its second card: the next card starts a new move.
    const auto [a, b] = a_mismatch();
    // Card 0 is always `a`, and in a 2x2 deal it is always `c` as well. Opening it again below
    // therefore also shows that a finished mismatch leaves no card open, since an open card would
    // be refused.
    EXPECT_EQ(call("getcardrpc", std::to_string(a)), json(f[a]));
    EXPECT_EQ(call("getcardrpc", std::to_string(b)), json(f[b]));
    // Both cards were opened, but unequal faces leave nothing to confirm.
    EXPECT_EQ(call("checkpaircardsrpc", check(a, b))["error"], 3);
    // An equal pair blocks a third card until it is checked; either order confirms it.
    const auto [c, d] = a_pair();
    // The lowest card outside the equal pair. The bound of 4 is the size of the first stage.
    const int third = [&] { for (int i = 0; i < 4; ++i) if (i != c && i != d) return i; return -1; }();
    EXPECT_EQ(call("getcardrpc", std::to_string(c)), json(f[c]));
    EXPECT_EQ(call("getcardrpc", std::to_string(d)), json(f[d]));
    EXPECT_EQ(call("getcardrpc", std::to_string(third))["error"], 3);
    EXPECT_EQ(call("checkpaircardsrpc", check(d, c)), json(true));
    EXPECT_EQ(call("checkpaircardsrpc", check(d, c))["error"], 3);  // a pair is matched once
    EXPECT_TRUE(call("getcardrpc", std::to_string(third)).is_number_integer());
}

TEST_F(Memory, AStageWhoseTimeRanOutEndsTheGameWithoutReward) {
    ASSERT_EQ(call("startmemoryrpc"), json(true));
    ASSERT_TRUE(call("startstagerpc").is_object());
    const auto p = a_pair();
    ASSERT_TRUE(call("getcardrpc", std::to_string(p.first)).is_number_integer());
    ASSERT_TRUE(call("getcardrpc", std::to_string(p.second)).is_number_integer());
    // 20 s of stage time plus 1 s of grace make 21 000 ms, and that last millisecond still counts.
    // The `now += 1` below passes it.
    now += 20'000 + 1'000;  // the stage's time and the grace: still in time
    EXPECT_EQ(call("rpcCheckEndGame"), json(-1));
    now += 1;
    EXPECT_EQ(call("rpcCheckEndGame"), json(1));  // over, for a stage start
    // Opening both cards in time does not save the pair. The check itself has to arrive before the
    // deadline.
    EXPECT_EQ(call("checkpaircardsrpc", check(p.first, p.second))["error"], 3);
    EXPECT_EQ(call("getcardrpc", "0")["error"], 3);
    EXPECT_EQ(call("startstagerpc")["error"], 3);
    EXPECT_EQ(call("rpcGetScoreMemory"), json(0));
    // A pair confirmed at the last moment: its end check still hears "not over", the next start "over".
    ASSERT_EQ(call("startmemoryrpc"), json(true));
    ASSERT_TRUE(call("startstagerpc").is_object());
    // A lost game does not block a new one, and here a whole move is still accepted at exactly 21
    // 000 ms.
    now += 20'000 + 1'000;
    ASSERT_EQ(match(a_pair()), json(true));
    // The stage's own deadline passed 900 ms ago, yet the game is still running thanks to the pair
    // just confirmed. At 1100 ms after that pair it is over.
    now += 900;
    EXPECT_EQ(call("rpcCheckEndGame"), json(-1));
    now += 200;
    EXPECT_EQ(call("rpcCheckEndGame"), json(1));
    // A cleared stage never times out.
    ASSERT_EQ(call("startmemoryrpc"), json(true));
    ASSERT_TRUE(call("startstagerpc").is_object());
    clear_stage();
    // Three times the stage's time goes by between two stages. No clock runs there, so the game
    // stays open and the second stage can start.
    now += 60'000;
    EXPECT_EQ(call("rpcCheckEndGame"), json(-1));
    EXPECT_TRUE(call("startstagerpc").is_object());
}

TEST_F(Memory, AStateReadShowsOnlyTakenFacesAndChangesNothing) {
    EXPECT_EQ(call("rpcGetMemoryState")["Game"], "none");
    EXPECT_EQ(call("rpcGetMemoryState", "x")["error"], 3);
    ASSERT_EQ(call("startmemoryrpc"), json(true));
    // Between the start of the game and its first stage the stage number is 0.
    EXPECT_EQ(call("rpcGetMemoryState")["Stage"], 0);
    ASSERT_TRUE(call("startstagerpc").is_object());
    const auto f = faces();
    const auto p = a_pair();
    // `x` and `p.first` are both card 0, so the third row below opens a card that the mismatch had
    // already shown.
    const auto [x, y] = a_mismatch();
    // Each row: the move made, then the cards whose faces a read may show.
    struct Row { const char* what; std::function<void()> move; std::set<int> matched, open; };
    const std::vector<Row> rows = {
        {"a fresh stage", [] {}, {}, {}},
        {"a mismatch ends its move", [&] { call("getcardrpc", std::to_string(x)); call("getcardrpc", std::to_string(y)); },
         {}, {}},
        {"one card taken", [&] { call("getcardrpc", std::to_string(p.first)); }, {}, {p.first}},
        {"its equal pair taken", [&] { call("getcardrpc", std::to_string(p.second)); }, {}, {p.first, p.second}},
        {"the pair confirmed", [&] { call("checkpaircardsrpc", check(p.first, p.second)); }, {p.first, p.second}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        r.move();
        // Taken after the move and before the read, so a difference can come from the read alone.
        const auto row = game_row();
        const json st = call("rpcGetMemoryState");
        EXPECT_EQ(game_row(), row) << "a read changes nothing";
        EXPECT_EQ(st["Game"], "playing");
        EXPECT_EQ(st["Stage"], 1);
        EXPECT_EQ(st["NumberRows"], 2);
        EXPECT_EQ(st["NumberColumns"], 2);
        EXPECT_EQ(st["PairsFound"], static_cast<int>(r.matched.size() / 2));
        // The clock has not moved, so the full 20 s remain. The grace second is not part of the
        // time shown.
        EXPECT_NEAR(st["TimeLeft"].get<double>(), 20, 0.01);
        std::set<int> seen_matched, seen_open;
        for (const auto& c : st["Matched"]) {
            seen_matched.insert(c["Card"].get<int>());
            EXPECT_EQ(c["Face"], f[c["Card"].get<std::size_t>()]);
        }
        for (const auto& c : st["Open"]) {
            seen_open.insert(c["Card"].get<int>());
            EXPECT_EQ(c["Face"], f[c["Card"].get<std::size_t>()]);
        }
        // Comparing whole sets catches a face shown too many as well as one missing.
        EXPECT_EQ(seen_matched, r.matched);
        EXPECT_EQ(seen_open, r.open);
        const std::string text = st.dump();
        EXPECT_EQ(text.find("\"Faces\""), std::string::npos) << "no deal goes out";
    }
    // 25 s is past the 21 s deadline. The time left is reported as 0, not as -5.
    now += 25'000;
    EXPECT_EQ(call("rpcGetMemoryState")["Game"], "lost");
    EXPECT_EQ(call("rpcGetMemoryState")["TimeLeft"], 0.0);
}

TEST_F(Memory, APauseMovesTheDeadlineUpToItsBoundPerStage) {
    ASSERT_EQ(call("startmemoryrpc"), json(true));
    ASSERT_TRUE(call("startstagerpc").is_object());  // 20 s, and 60 s of pause a stage
    // The payload has to be exactly "True" or "False". An empty one and the lower-case word are
    // refused.
    EXPECT_EQ(call("rpcPauseMemory", "")["error"], 3);
    EXPECT_EQ(call("rpcPauseMemory", "true")["error"], 3);
    // Each row: seconds passing, then a pause call (or none), and the time and pause left after it.
    struct Row { int wait; const char* call; double time_left, pause_left; bool paused; };
    // Waiting 5 s leaves 15. The 20 s spent paused come off the pause (60 to 40), and 10 more
    // leave 30. After the resume, 3 s bring the time to 12. Of the last 45 s the pause covers 30,
    // and the other 15 run against the stage: 12 - 15 = -3.
    const std::vector<Row> rows = {
        {5, "True", 15, 60, true},
        {20, nullptr, 15, 40, true},     // the clock waits
        {0, "True", 15, 40, true},       // pausing twice changes nothing
        {10, "False", 15, 30, false},
        {3, nullptr, 12, 30, false},     // the clock runs again
        {0, "True", 12, 30, true},
        {45, nullptr, 12 - 15, 0, true}, // past the bound the clock runs although paused
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.wait);
        now += r.wait * 1000;
        // The pause call answers with the same fields as a state read, so one set of checks serves
        // both.
        const json st = r.call ? call("rpcPauseMemory", r.call) : call("rpcGetMemoryState");
        // The table keeps the true difference of -3, while the server reports no less than 0.
        EXPECT_NEAR(st["TimeLeft"].get<double>(), std::max(0.0, r.time_left), 0.01) << st.dump();
        EXPECT_NEAR(st["PauseLeft"].get<double>(), r.pause_left, 0.01);
        EXPECT_EQ(st["Paused"], r.paused);
    }
    // Three seconds overdrawn is more than the one second of grace, so the game is lost even
    // though it is still marked as paused.
    EXPECT_EQ(call("rpcGetMemoryState")["Game"], "lost") << "a pause cannot stop the clock for good";
    EXPECT_EQ(call("rpcCheckEndGame"), json(1));

    // A move ends a pause whose resume was lost; the next stage has its own bound.
    ASSERT_EQ(call("startmemoryrpc"), json(true));
    ASSERT_TRUE(call("startstagerpc").is_object());
    // No "False" ever follows. The first card of the match ends the pause, so the 30 s that passed
    // come off the pause allowance (60 to 30) and leave the stage's 20 s whole.
    call("rpcPauseMemory", "True");
    now += 30'000;
    const auto first = a_pair();
    ASSERT_EQ(match(first), json(true));
    json st = call("rpcGetMemoryState");
    EXPECT_FALSE(st["Paused"].get<bool>());
    EXPECT_NEAR(st["TimeLeft"].get<double>(), 20, 0.01);
    EXPECT_NEAR(st["PauseLeft"].get<double>(), 30, 0.01);
    // Clears the stage so that the next one can start. Its pause allowance is back at 60, not at
    // what the first stage left.
    ASSERT_EQ(match(a_pair({first.first, first.second})), json(true));
    ASSERT_TRUE(call("startstagerpc").is_object());
    EXPECT_NEAR(call("rpcGetMemoryState")["PauseLeft"].get<double>(), 60, 0.01);
}

TEST_F(Memory, ANewGameEndsTheOldOneAndEachWonGameIsPaidOnce) {
    const auto before = coins();
    std::int64_t paid = 0;
    // The second round shows that a new game starts from score 0 and a running state, without the
    // won game's score or reward.
    for (int game = 0; game < 2; ++game) {
        SCOPED_TRACE(game);
        ASSERT_EQ(call("startmemoryrpc"), json(true));
        EXPECT_EQ(call("rpcGetScoreMemory"), json(0));
        EXPECT_EQ(call("rpcCheckEndGame"), json(-1));
        // The clock stands still, so the three pairs earn 20 each. The score is 60 and each game
        // pays 10 + 60 / 5 = 22.
        for (int stage = 0; stage < 2; ++stage) {
            ASSERT_TRUE(call("startstagerpc").is_object());
            clear_stage();
        }
        // Adds up what the server says it paid and holds the balance against that sum, so a
        // missing or a double payment shows at once.
        paid += call("rpcCheckEndGame").get<std::int64_t>();
        EXPECT_EQ(coins(), before + paid);
    }
    // A game abandoned mid-stage is replaced by the next start: its half-cleared table is gone.
    ASSERT_EQ(call("startmemoryrpc"), json(true));
    ASSERT_TRUE(call("startstagerpc").is_object());
    ASSERT_EQ(match(a_pair()), json(true));
    ASSERT_EQ(call("startmemoryrpc"), json(true));
    EXPECT_EQ(call("rpcGetScoreMemory"), json(0));
    EXPECT_EQ(call("checkendrpc"), json(false));
    EXPECT_EQ(call("getcardrpc", "0")["error"], 3);  // no stage yet
    EXPECT_EQ(coins(), before + paid);
}

TEST(MemoryRules, DealsScoresRewardsAndContentChecks) {
    // No content is loaded, so the score and reward figures below rest on the struct's default
    // values.
    MemoryRules r;
    // Every shape: each pair face twice, an odd card's face once, all within the face list.
    for (auto [rows, cols] : {std::pair{2, 2}, {3, 1}, {5, 7}, {6, 6}}) {
        const MemoryStage shape{rows, cols, 10};
        const auto deal = deal_stage("seed", 3, shape, 18);
        ASSERT_EQ(static_cast<int>(deal.size()), shape.cards());
        std::map<int, int> seen;
        for (int f : deal) { EXPECT_TRUE(f >= 0 && f < 18); ++seen[f]; }
        // Counts the faces dealt once: one for an odd number of cards, none for an even one.
        int ones = 0;
        for (auto [face, n] : seen) { EXPECT_TRUE(n == 2 || n == 1); ones += n == 1; }
        EXPECT_EQ(ones, shape.cards() % 2);
        EXPECT_EQ(deal, deal_stage("seed", 3, shape, 18));  // the game's seed decides
    }
    // The largest shape is used for the inequalities, because a small deal could come out the same
    // from two seeds by chance. Both the seed and the stage number have to change the deal.
    const MemoryStage full{6, 6, 10};
    EXPECT_NE(deal_stage("seed", 1, full, 18), deal_stage("other", 1, full, 18));
    EXPECT_NE(deal_stage("seed", 1, full, 18), deal_stage("seed", 2, full, 18));

    // Speed: full bonus at once, none after the window; the reward is at least 1.
    for (auto [ms, points] : {std::pair<std::int64_t, std::int64_t>{0, 20}, {5000, 15}, {10000, 10}, {99000, 10}, {-5, 20}})
        EXPECT_EQ(r.pair_score(ms), points) << ms;
    EXPECT_EQ(r.reward_for(0), 10);
    // 10 + 95 / 10 with the fraction dropped. The default is 10 points per coin, not the 5 of the
    // content used above.
    EXPECT_EQ(r.reward_for(95), 19);

    const auto dir = temp_dir("memory-content");
    // In order: 42 cards, which would need 21 faces; 12 cards, whose six pairs do not fit five
    // faces; no stages at all; a reward base of 0; and a file without most of its keys.
    const char* bad[] = {
        R"({"faces": 18, "energy_cost": 8, "mood_lift": 6, "min_sleep": 25, "grace_seconds": 1, "pair_points": 10, "speed_bonus": 10, "speed_window_seconds": 10, "reward_base": 10, "points_per_coin": 10, "stages": [{"rows": 6, "columns": 7, "time": 10}]})",
        R"({"faces": 5, "energy_cost": 8, "mood_lift": 6, "min_sleep": 25, "grace_seconds": 1, "pair_points": 10, "speed_bonus": 10, "speed_window_seconds": 10, "reward_base": 10, "points_per_coin": 10, "stages": [{"rows": 4, "columns": 3, "time": 10}]})",
        R"({"faces": 18, "energy_cost": 8, "mood_lift": 6, "min_sleep": 25, "grace_seconds": 1, "pair_points": 10, "speed_bonus": 10, "speed_window_seconds": 10, "reward_base": 10, "points_per_coin": 10, "stages": []})",
        R"({"faces": 18, "energy_cost": 8, "mood_lift": 6, "min_sleep": 25, "grace_seconds": 1, "pair_points": 10, "speed_bonus": 10, "speed_window_seconds": 10, "reward_base": 0, "points_per_coin": 10, "stages": [{"rows": 2, "columns": 2, "time": 10}]})",
        R"({"faces": 18, "stages": [{"rows": 2, "columns": 2, "time": 10}]})",
    };
    for (const char* b : bad) {
        // Loading stays outside the EXPECT_THROW, so a failure there fails the test and does not
        // pass for a rejected rule.
        auto c = content_in(dir, b);
        EXPECT_THROW(MemoryRules::from_content(*c), std::runtime_error) << b;
    }
    std::filesystem::remove_all(dir);
}

// A cheater speaking the RPCs to a real server over HTTP gets nothing the rules do not give.
// Counts both sides rely on, each written once on the server's side: the faces the server deals
// are the client's "Cards" pictures, a stage fits the client's 36 cards, and a fight's hands are
// the training scene's card slots.
TEST(MemoryRules, TheShippedCountsAreTheClientsAssets) {
    namespace fs = std::filesystem;
    const auto content = Content::load(KIVO_SOURCE_DIR "/assets/server");
    const auto rules = MemoryRules::from_content(*content);
    // Only .svg files count, so other files in the directory do not matter.
    int pictures = 0;
    for (const auto& f : fs::directory_iterator(KIVO_SOURCE_DIR "/assets/sprites/Cards"))
        pictures += f.path().extension() == ".svg";
    EXPECT_EQ(rules.faces, pictures) << "memory.json \"faces\" and assets/sprites/Cards differ";
    for (const auto& st : rules.stages) EXPECT_LE(st.cards(), 36) << "the client makes 36 cards";

    std::ifstream scene(KIVO_SOURCE_DIR "/assets/scenes/game/training.json");
    const json j = json::parse(scene);
    int slots = 0, bot_slots = 0;
    // Searches the whole scene, at whatever depth the slots sit. It is a std::function because a
    // lambda can call itself only through a named object it captures.
    std::function<void(const json&)> walk = [&](const json& o) {
        if (o.is_object()) {
            if (auto c = o.find("convert"); c != o.end() && c->is_array()) {
                bool card = false, bot = false;
                for (const auto& conv : *c) {
                    // An entry without a "converter" key reads as empty text and matches neither
                    // name.
                    card |= conv.value("converter", "") == "TrainingCardConverter";
                    bot |= conv.value("converter", "") == "BotConverter";
                }
                // An object adds at most one slot however many converters it lists. A card
                // converter alone marks a player's slot, and together with the bot converter a
                // bot's.
                slots += card && !bot;
                bot_slots += card && bot;
            }
            for (const auto& [k, v] : o.items()) walk(v);
        } else if (o.is_array()) {
            for (const auto& v : o) walk(v);
        }
    };
    walk(j);
    const auto* training = content->find("training");
    // `find` returns a pointer that is dereferenced just below, so the test has to stop here when
    // the section is absent.
    ASSERT_NE(training, nullptr);
    EXPECT_EQ((*training)["player_hand"], slots) << "training.json \"player_hand\" and the player's card slots differ";
    EXPECT_EQ((*training)["bot_hand"], bot_slots) << "training.json \"bot_hand\" and the bot's card slots differ";
}

TEST(MemoryOverHttp, ACheaterGetsNothing) {
    // Works on a copy of the shipped content, so that memory.json can be replaced without touching
    // the source tree.
    const auto content = temp_dir("memory-cheat");
    std::filesystem::copy(std::string(KIVO_SOURCE_DIR) + "/assets/server", content,
                          std::filesystem::copy_options::recursive);
    // This server runs on real time, so the stage lasts 2 s without grace to keep the time-out
    // wait short. With a single 2x2 stage, two pairs win the game.
    std::ofstream(content / "memory.json") << R"({
      "faces": 18, "energy_cost": 8, "mood_lift": 6, "min_sleep": 25, "grace_seconds": 0,
      "pair_points": 10, "speed_bonus": 10, "speed_window_seconds": 10, "reward_base": 10, "points_per_coin": 10,
      "stages": [{"rows": 2, "columns": 2, "time": 2}]})";
    TestServer s([&](Settings& st) { st.content = content.string(); });
    const Player p = sign_in(s);
    auto call = [&](const std::string& id, const std::string& payload = "") {
        const Reply r = rpc(s, id, p.token, payload);
        // On success the reply carries its payload as JSON inside a string, so it is parsed a
        // second time. An error body is returned as it came.
        return std::pair{r.status, r.status == 200 ? json::parse(r.json()["payload"].get<std::string>()) : r.json()};
    };
    auto ok = [&](const std::string& id, const std::string& payload = "") {
        auto [status, body] = call(id, payload);
        EXPECT_EQ(status, 200) << id << " " << payload << " " << body.dump();
        return body;
    };
    auto refused = [&](const std::string& id, const std::string& payload) {
        auto [status, body] = call(id, payload);
        // A refusal over HTTP is status 400 with code 3 in the body, the same number the
        // in-process tests read as "error".
        EXPECT_EQ(status, 400) << id << " " << payload;
        EXPECT_EQ(body.value("code", 0), 3) << body.dump();
    };
    auto pair_of = [](int a, int b) {
        return "{\"FirstCard\":" + std::to_string(a) + ",\"SecondCard\":" + std::to_string(b) + "}";
    };
    auto coins = [&] { return ok("rpcGetSoftValuta")["coins"].get<std::int64_t>(); };
    // Learns the 2x2 deal the honest way (two moves) and returns the two pairs; a move that happened
    // to be a pair is left awaiting its check, as `pending`.
    auto learn = [&](std::pair<int, int>& pending) {
        std::vector<int> f(4);
        pending = {-1, -1};
        // If the first two cards are equal, a third would be refused until they are checked. The
        // function stops there, and the other two must be the second pair.
        for (int i : {0, 1}) f[i] = ok("getcardrpc", std::to_string(i)).get<int>();
        if (f[0] == f[1]) {
            pending = {0, 1};
            return std::array<std::pair<int, int>, 2>{std::pair{0, 1}, std::pair{2, 3}};
        }
        for (int i : {2, 3}) f[i] = ok("getcardrpc", std::to_string(i)).get<int>();
        // Two unequal cards end their move, so 2 and 3 can be opened next. Card 0 matches one of
        // them and card 1 the other, whose index is 5 - partner because 2 + 3 = 5. Faces 3, 7, 7,
        // 3 give {0, 3} and {1, 2}.
        const int partner = f[2] == f[0] ? 2 : 3;
        return std::array<std::pair<int, int>, 2>{std::pair{0, partner}, std::pair{1, 5 - partner}};
    };

    const auto before = coins();
    ASSERT_EQ(ok("startmemoryrpc"), json(true));
    ASSERT_EQ(ok("rpcCheckEndGame"), json(-1));
    ASSERT_TRUE(ok("startstagerpc").is_object());
    std::pair<int, int> pending;
    const auto pairs = learn(pending);
    const auto [a, b] = pairs[0];
    const auto [c, d] = pairs[1];
    // Brings both outcomes of `learn` to the same state, with the first pair open and unchecked.
    // When it is already pending, opening its cards again would be refused.
    if (pending.first < 0) {
        ok("getcardrpc", std::to_string(a));
        ok("getcardrpc", std::to_string(b));
    }
    refused("getcardrpc", std::to_string(c));           // a third card while a pair awaits its check
    refused("checkpaircardsrpc", pair_of(c, d));        // a pair it did not open
    EXPECT_EQ(ok("checkpaircardsrpc", pair_of(a, b)), json(true));
    refused("checkpaircardsrpc", pair_of(a, b));        // the same pair twice
    refused("getcardrpc", std::to_string(a));           // a matched card
    ok("getcardrpc", std::to_string(c));
    ok("getcardrpc", std::to_string(d));
    EXPECT_EQ(ok("checkpaircardsrpc", pair_of(c, d)), json(true));
    const auto reward = ok("rpcCheckEndGame").get<std::int64_t>();
    // The speed bonus depends on how long the real requests took, so only a lower bound is checked
    // here. The exact amount is then compared with the balance.
    EXPECT_GE(reward, 1);
    EXPECT_EQ(coins(), before + reward);
    // Collecting twice: the answer repeats, the coins do not.
    EXPECT_EQ(ok("rpcCheckEndGame"), json(reward));
    refused("checkpaircardsrpc", pair_of(c, d));
    refused("startstagerpc", "");
    EXPECT_EQ(coins(), before + reward);

    // Confirming after the stage's time ran out.
    ASSERT_EQ(ok("startmemoryrpc"), json(true));
    ASSERT_TRUE(ok("startstagerpc").is_object());
    const auto again = learn(pending);
    if (pending.first < 0) {
        ok("getcardrpc", std::to_string(again[0].first));
        ok("getcardrpc", std::to_string(again[0].second));
    }
    // The stage's clock started before `learn`, so sleeping 100 ms beyond its 2 s is sure to pass
    // the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    refused("checkpaircardsrpc", pair_of(again[0].first, again[0].second));
    refused("getcardrpc", std::to_string(again[1].first));
    // With a reward base of 10 no win could pay 1, so this answer can only mean a lost game.
    EXPECT_EQ(ok("rpcCheckEndGame"), json(1));  // over, without a reward
    EXPECT_EQ(ok("rpcGetScoreMemory"), json(0));
    EXPECT_EQ(coins(), before + reward);
    std::filesystem::remove_all(content);
}

}  // namespace
