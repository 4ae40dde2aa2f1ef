// The progress area: XP from Memory and Training wins, credited once per win inside the win's own
// transaction; the read's refusals; the content checks; the cap.
#include <gtest/gtest.h>

#include <fstream>

#include "backend/auth/signin.hpp"
#include "backend/game/areas.hpp"
#include "backend/game/progress.hpp"
#include "backend/store/accounts.hpp"
#include "backend/tests/testkit.hpp"

using namespace kivo::server;
using namespace kivo::server::test;
using nlohmann::json;

namespace {

constexpr std::int64_t kT0 = 1'700'000'000'000;  // ms

// Decay is zero for all bars, so only the games themselves move them.
const char* kPet = R"({
  "start": {"Fatigue": 100, "Satiety": 60, "Mood": 70, "Physical": 80,
            "Strength": 5, "Agility": 6, "Stamina": 7, "Intellect": 8, "coins": 100, "gems": 5, "tickets": 3},
  "decay_per_hour": {"Fatigue": 0, "Satiety": 0, "Mood": 0, "Physical": 0},
  "rest_recovery_per_hour": 20, "max_change": 100, "max_characteristic": 1000})";
// One stage of one pair.
const char* kMemory = R"({
  "faces": 18, "energy_cost": 1, "mood_lift": 1, "min_sleep": 1, "grace_seconds": 1,
  "pair_points": 10, "speed_bonus": 10, "speed_window_seconds": 10, "reward_base": 10, "points_per_coin": 5,
  "stages": [{"rows": 2, "columns": 1, "time": 20}]})";
// Every draw is the one card: three 40% hits win.
const char* kTraining = R"({
  "player_hand": 3, "bot_hand": 3, "min_sleep": 1, "sleep_cost": 1, "activity_gain": 5,
  "strength_bonus_percent": 0, "max_strength_bonus_percent": 0, "block_break": 1000, "block_fall_percent": 50,
  "win_reward": 40,
  "deck": [{"Name": "Punch", "TypeAction": "Attack", "Damage": 40,
            "Effect": {"TypeEffect": "None", "Rounds": 0, "Value": 0}, "Description": "40%"}]})";
// The XP for one win in each game. The two amounts differ, so a win credited under the wrong game
// would give a wrong total.
const char* kProgress = R"({"win_xp": {"memory": 50, "training": 40}})";

// Rewrites the whole set of content files in dir and loads it, so one folder can serve many
// progress texts. The old progress.json is removed first, so a null text means that the file is
// absent and not left over from the previous call.
std::shared_ptr<Content> content_with(const std::filesystem::path& dir, const char* progress) {
    std::ofstream(dir / "pet.json") << kPet;
    std::ofstream(dir / "memory.json") << kMemory;
    std::ofstream(dir / "training.json") << kTraining;
    std::filesystem::remove(dir / "progress.json");
    if (progress) std::ofstream(dir / "progress.json") << progress;
    return Content::load(dir);
}

// Plays real games to earn XP, since the credit is made inside the win's own transaction. That is
// why the pet, tutorial, memory and training areas are registered next to progress. All calls run
// at the single moment kT0, so no stage runs out of time.
struct Progress : ::testing::Test {
    AreaHarness h{"progress",
                  {{"pet.json", kPet}, {"memory.json", kMemory}, {"training.json", kTraining}, {"progress.json", kProgress}},
                  [](Registry& r, const Content& c) {
                      register_pet_area(r, c);
                      register_tutorial_area(r, c);
                      register_memory_area(r, c);
                      register_training_area(r, c);
                      register_progress_area(r, c);
                  }};
    std::unique_ptr<Store>& store = h.store;
    // Accounts are created in seconds while kT0 is in milliseconds, hence the division.
    std::string user = h.new_player(kT0 / 1000, "0x00000000000000000000000000000000000000aa");

    // An RpcError comes back as {"error": code}.
    json call(const std::string& id, const std::string& payload = "") {
        auto r = h.call(user, id, payload, std::chrono::system_clock::time_point(std::chrono::milliseconds(kT0)));
        // The message is dropped so that a refusal can be compared by its code alone.
        if (r.is_object() && r.contains("error")) r.erase("message");
        return r;
    }
    json xp() { return call("rpcGetProgress"); }

    // The board has 2 x 1 cells, so cards 0 and 1 are always the pair and the shuffle does not
    // matter. Both are opened before the pair is checked. A failed ASSERT leaves only this helper,
    // and the test that called it goes on.
    void win_memory() {
        ASSERT_EQ(call("startmemoryrpc"), json(true));
        ASSERT_TRUE(call("startstagerpc").is_object());
        call("getcardrpc", "0");
        call("getcardrpc", "1");
        ASSERT_EQ(call("checkpaircardsrpc", R"({"FirstCard":0,"SecondCard":1})"), json(true));
    }
    void win_training() {
        h.finish_tutorial(user);  // the bot's full hand
        ASSERT_EQ(call("rpcStartGame"), json(true));
        // Both hands hold three cards, so three draws with each flag fill them before the attack.
        for (int round = 0; round < 3; ++round) {
            call("rpcTakeCard", "True");
            call("rpcTakeCard", "False");
        }
        // Each card deals 40, so three of them make 120, enough to win with this one attack.
        ASSERT_EQ(call("rpcAttack", "True"), "Hit");
    }
};

TEST_F(Progress, EachWinEarnsItsXpOnce) {
    EXPECT_EQ(xp(), (json{{"Xp", 0}}));
    win_memory();
    EXPECT_EQ(xp(), (json{{"Xp", 50}}));
    // Asking for the result again, as a client does, pays nothing more.
    for (int i = 0; i < 2; ++i) call("rpcCheckEndGame"), call("checkendrpc");
    EXPECT_EQ(xp(), (json{{"Xp", 50}}));

    // The training win adds 40 to the 50 from Memory. Its result is asked for twice with the same
    // reply, and the total still rises only once, to 90.
    win_training();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(call("rpcCheckEndTraining"), json(40));
    EXPECT_EQ(xp(), (json{{"Xp", 90}}));

    // A fight given up earns nothing; a second Memory win earns again.
    ASSERT_EQ(call("rpcStartGame"), json(true));
    // The payload "end" gives the fight up: the reply is 0 and the XP stays at 90.
    EXPECT_EQ(call("rpcCheckEndTraining", "end"), json(0));
    EXPECT_EQ(xp(), (json{{"Xp", 90}}));
    // Paying once applies to a win and not to a game, so a new Memory win brings 90 + 50 = 140.
    win_memory();
    EXPECT_EQ(xp(), (json{{"Xp", 140}}));
}

TEST_F(Progress, TheReadTakesNoPayloadAndTheTotalStopsAtTheCap) {
    // Only an empty payload or an empty object is accepted. Even a well-formed {"Xp": 500} is
    // refused, so a client cannot take the read for a way to set its XP.
    for (const char* p : {"x", "1", R"({"Xp": 500})", "[]", "null"}) EXPECT_EQ(call("rpcGetProgress", p), (json{{"error", 3}})) << p;
    EXPECT_EQ(call("rpcGetProgress", "{}"), (json{{"Xp", 0}}));

    store->with(Access::Write, [&](Transaction& tx) {
        // Amounts of 0 and below are ignored, so XP never goes down.
        add_xp(tx, user, 0);
        add_xp(tx, user, -5);
        EXPECT_EQ(player_xp(tx, user), 0);
        // Ten below the cap, then +100, must stop at the cap and not go 90 past it.
        add_xp(tx, user, kMaxXp - 10);
        add_xp(tx, user, 100);
        EXPECT_EQ(player_xp(tx, user), kMaxXp);
        // The largest 64-bit amount on top of a full total would overflow in a plain addition, so
        // the cap has to be applied without forming that sum.
        add_xp(tx, user, std::numeric_limits<std::int64_t>::max());
        EXPECT_EQ(player_xp(tx, user), kMaxXp);
        return 0;
    });
}

TEST(ProgressContent, ABadProgressFileStopsTheStart) {
    const auto dir = temp_dir("progress-content");
    // In order: the root is not an object, win_xp is not an object, a game is missing, an amount
    // is negative, an amount is a string, and a game is unknown. An unknown key is an error, so a
    // misspelled name cannot pass unnoticed.
    for (const char* bad : {"[]", R"({"win_xp": 5})", R"({"win_xp": {"memory": 50}})",
                            R"({"win_xp": {"memory": -1, "training": 40}})", R"({"win_xp": {"memory": "50", "training": 40}})",
                            R"({"win_xp": {"memory": 50, "training": 40, "cafe": 5}})"}) {
        Registry r;
        EXPECT_ANY_THROW(register_progress_area(r, *content_with(dir, bad))) << bad;
    }
    // The content in the source tree has to pass the same checks that refuse the texts above.
    Registry shipped;
    EXPECT_NO_THROW(register_progress_area(shipped, *Content::load(KIVO_SOURCE_DIR "/assets/server")));
    std::filesystem::remove_all(dir);
}

}  // namespace
