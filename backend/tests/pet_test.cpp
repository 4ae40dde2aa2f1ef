// The pet area: bars computed from timestamps (clock injected through the RPC context),
// clamping, bounded deltas, bad payloads, reply shapes, and one call over HTTP.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "backend/auth/signin.hpp"
#include "backend/game/areas.hpp"
#include "backend/game/pet.hpp"
#include "backend/store/accounts.hpp"
#include "backend/tests/testkit.hpp"

using namespace kivo::server;
using namespace kivo::server::test;
using nlohmann::json;

namespace {

// Unix seconds. Every reading below is taken at kBorn plus some hours, so the expected bars can be
// worked out by hand.
constexpr std::int64_t kBorn = 1'700'000'000;
constexpr std::int64_t kHour = 3600;

// Each bar has its own start and its own hourly loss, so a reply that mixed up two bars or two
// rates would show. Mood, for instance, goes from 70 to 60 in one hour, while physical goes from
// 80 to 79.
const char* kPetJson = R"({
  "start": {"Fatigue": 50, "Satiety": 60, "Mood": 70, "Physical": 80,
            "Strength": 5, "Agility": 6, "Stamina": 7, "Intellect": 8, "coins": 100, "gems": 5, "tickets": 3},
  "decay_per_hour": {"Fatigue": 2, "Satiety": 4, "Mood": 10, "Physical": 1},
  "rest_recovery_per_hour": 20, "max_change": 100, "max_characteristic": 1000})";

// Runs the pet area without HTTP and with a time chosen for each call, so hours of decay need no
// waiting. The harness must stay the first member, because the references and the new player below
// are initialised from it. The player is created at kBorn, which is the moment decay is counted
// from until a change is stored.
struct Pet : ::testing::Test {
    AreaHarness h{"pet", {{"pet.json", kPetJson}}, [](Registry& r, const Content& c) { register_pet_area(r, c); }};
    std::shared_ptr<Content>& content = h.content;
    std::unique_ptr<Store>& store = h.store;
    Settings& settings = h.settings;
    std::string user = h.new_player(kBorn, "0x00000000000000000000000000000000000000aa");
    Pet() { settings.allow_tuning = true; }  // the change calls are tested here; their gate below

    // Calls an RPC at Unix time `at`; an RpcError comes back as {"error": code, "message": text}.
    json call(const std::string& id, const std::string& payload, std::int64_t at) {
        return h.call(user, id, payload, std::chrono::system_clock::time_point(std::chrono::seconds(at)));
    }
};

TEST_F(Pet, ReadsHaveTheReplyShapesAndStartingValues) {
    // No time has passed at kBorn, so the replies are the starting values from pet.json. Four of
    // the calls reply with an object, while the ticket count is a bare number.
    EXPECT_EQ(call("rpcGetKivoState", "", kBorn), (json{{"Fatigue", 50}, {"Satiety", 60}, {"Mood", 70}, {"Physical", 80}}));
    EXPECT_EQ(call("rpcGetKivoCharacteristics", "", kBorn),
              (json{{"Strength", 5}, {"Agility", 6}, {"Stamina", 7}, {"Intellect", 8}}));
    EXPECT_EQ(call("rpcGetSoftValuta", "", kBorn), (json{{"coins", 100}}));
    EXPECT_EQ(call("rpcGetHardValuta", "", kBorn), (json{{"gems", 5}}));
    EXPECT_EQ(call("rpcGetTicketCount", "", kBorn), json(3));
}

// No row has been stored for this pet, so each bar is its start minus rate times hours since the
// account was made. After 2 h fatigue is 50 - 4 = 46, satiety 60 - 8 = 52, mood 70 - 20 = 50 and
// physical 80 - 2 = 78.
TEST_F(Pet, BarsFallFromTheAccountsBirthWithoutAnyWrite) {
    // Reads alone (read-only transactions) see the decay.
    EXPECT_EQ(call("rpcGetKivoState", "", kBorn + 2 * kHour),
              (json{{"Fatigue", 46}, {"Satiety", 52}, {"Mood", 50}, {"Physical", 78}}));
    // Mood reaches 0 after 7 h and stays there.
    EXPECT_EQ(call("rpcGetKivoState", "", kBorn + 30 * kHour)["Mood"], 0);
}

TEST_F(Pet, AChangeStoresTheValueAtItsTimeAndDecayGoesOnFromThere) {
    // 1 h: mood 60; +15 -> 75, stored at 1 h. 2 h later: 75 - 20 = 55.
    EXPECT_EQ(call("rpcChangeMood", "15", kBorn + kHour), json(75));
    // The two hours are counted from the change at 1 h. Counting from birth again would take 30
    // off the stored 75 and give 45.
    EXPECT_EQ(call("rpcGetKivoState", "", kBorn + 3 * kHour)["Mood"], 55);
    // Other bars kept their own decay through the write: satiety 60 - 12.
    EXPECT_EQ(call("rpcGetKivoState", "", kBorn + 3 * kHour)["Satiety"], 48);
    // A clock that steps back never un-decays or raises a bar.
    EXPECT_EQ(call("rpcGetKivoState", "", kBorn)["Mood"], 75);
}

TEST_F(Pet, ChangeCallsClampAndReplyTheNewValue) {
    // The rows run in order on one pet, and later rows build on earlier ones: satiety reaches 100
    // in the first row, so -30 leaves 70 in the second. Moving or removing a row changes what the
    // following ones must reply.
    struct Case {
        const char* rpc;
        const char* payload;
        json reply;
    } cases[] = {
        {"rpcChangeSatiety", "100", 100},  // 60 + 100 clamps to 100
        {"rpcChangeSatiety", "-30", 70},
        {"rpcChangeFatigue", "-100", 0},
        {"rpcChangePhysicalActivity", "+5", 85},
        {"rpcChangeStrength", "0", 5},
        {"rpcChangeStrength", "1", 6},
        {"rpcChangeAgility", "-100", 0},  // characteristics never go below 0
        {"rpcChangeStamina", "100", 107},
        {"rpcChangeIntellect", "-3", 5},
    };
    // All changes happen at kBorn, so no decay mixes into the sums.
    for (const auto& c : cases) EXPECT_EQ(call(c.rpc, c.payload, kBorn), c.reply) << c.rpc << " " << c.payload;
    // A fresh read shows that the replied values were also stored: strength 5 + 0 + 1 = 6, and
    // agility stopped at 0 when 100 was taken from 6.
    EXPECT_EQ(call("rpcGetKivoCharacteristics", "", kBorn),
              (json{{"Strength", 6}, {"Agility", 0}, {"Stamina", 107}, {"Intellect", 5}}));
}

TEST_F(Pet, CharacteristicsStopAtTheirCeiling) {
    // Twelve times 100 on top of 5 would be 1205. The tenth call already passes max_characteristic
    // (1005) and has to stop at 1000, and the last two must not move it.
    for (int i = 0; i < 12; ++i) call("rpcChangeStrength", "100", kBorn);
    EXPECT_EQ(call("rpcChangeStrength", "1", kBorn), json(1000));
}

TEST_F(Pet, BadPayloadsAreInvalidArgumentsAndChangeNothing) {
    // A payload has to be a plain whole number: spaces, fractions, hex, exponents, a doubled or
    // lone sign and stray quotes are refused. 101 and -101 are well formed but one past
    // max_change, and the long run of digits does not fit in 64 bits.
    const char* bad[] = {"", " 1", "1 ", "1.0", "0x10", "abc", "--1", "+", "\"1", "\"\\\"1\\\"\"", "101", "-101",
                         "99999999999999999999999", "1e2"};
    // One bar and one characteristic stand for the two kinds of change call, and both must give
    // the same code 3.
    for (const char* rpc : {"rpcChangeMood", "rpcChangeStrength"})
        for (const char* p : bad) EXPECT_EQ(call(rpc, p, kBorn + kHour)["error"], 3) << rpc << " '" << p << "'";
    // Nothing was stored: the reading still follows the starting pet's decay.
    EXPECT_EQ(call("rpcGetKivoState", "", kBorn + kHour)["Mood"], 60);
    // Strength does not decay, so still reading 5 means that no refused call was applied.
    EXPECT_EQ(call("rpcGetKivoCharacteristics", "", kBorn)["Strength"], 5);
}

TEST_F(Pet, RestingRecoversFatigueWhileTheOtherBarsFall) {
    // Starting from 10 leaves room to recover: two hours of rest add 40 and stay below the ceiling
    // of 100, so clamping cannot hide a wrong rate.
    call("rpcChangeFatigue", "-40", kBorn);  // 10
    // Sleeping swaps the fatigue loss of 2 per hour for a gain of 20 per hour. After 2 h that is
    // 10 + 40 = 50, while satiety keeps falling from 60 to 52.
    store->with(Access::Write, [&](Transaction& tx) {
        set_activity(tx, PetRules::from_content(*content), user, kBorn, PetActivity::Sleeping);
    });
    auto s = call("rpcGetKivoState", "", kBorn + 2 * kHour);
    EXPECT_EQ(s["Fatigue"], 50);
    EXPECT_EQ(s["Satiety"], 52);
    // Waking has to settle the rest gained so far and restart the clock at 2 h. From the settled
    // 50, two waking hours take 4 and leave 46; without settling, the sleep would be lost or
    // counted at the wrong rate.
    store->with(Access::Write, [&](Transaction& tx) {
        set_activity(tx, PetRules::from_content(*content), user, kBorn + 2 * kHour, PetActivity::Awake);
    });
    EXPECT_EQ(call("rpcGetKivoState", "", kBorn + 4 * kHour)["Fatigue"], 46);
}

TEST_F(Pet, BalancesAreDebitedOnlyWhenCovered) {
    const auto rules = PetRules::from_content(*content);
    store->with(Access::Write, [&](Transaction& tx) {
        // A debit returns the new balance, or nullopt when the balance is too small. 100 - 30
        // leaves 70, so asking for 71 is refused by a single coin, and the credit takes the 3
        // starting tickets to 5.
        EXPECT_EQ(debit(tx, rules, user, kBorn, Balance::Coins, 30), 70);
        EXPECT_EQ(debit(tx, rules, user, kBorn, Balance::Coins, 71), std::nullopt);
        EXPECT_EQ(credit(tx, rules, user, kBorn, Balance::Tickets, 2), 5);
    });
    // Still 70, so the refused debit took no part of the coins.
    EXPECT_EQ(call("rpcGetSoftValuta", "", kBorn), (json{{"coins", 70}}));
    EXPECT_EQ(call("rpcGetTicketCount", "", kBorn), json(5));
}

// A stored pet's characteristics and balances change in one statement each: the bars go on
// decaying from their own time, a short balance changes nothing and a credit stops at its cap.
TEST_F(Pet, StoredPetChangesKeepTheBarsRefuseAShortBalanceAndCapACredit) {
    // Mood has fallen from 70 to 60 by 1 h, so +10 brings it back to 70. This first change creates
    // the stored row that the later steps then update.
    EXPECT_EQ(call("rpcChangeMood", "10", kBorn + kHour), json(70));  // the row, stored at 1 h
    // A characteristic change one hour later must leave the bars' stored time at 1 h. The readings
    // at the end depend on it.
    EXPECT_EQ(call("rpcChangeStrength", "3", kBorn + 2 * kHour), json(8));
    EXPECT_EQ(call("rpcChangeStrength", "-100", kBorn + 2 * kHour), json(0));
    const auto rules = PetRules::from_content(*content);
    // Half of the 64-bit maximum, so a balance and a credit that are each at most this large can
    // be added without overflow.
    constexpr auto kCap = std::numeric_limits<std::int64_t>::max() / 2;
    store->with(Access::Write, [&](Transaction& tx) {
        // The pet has 5 gems. Asking for 6 is refused, and the next debit of exactly 5 still
        // succeeds and leaves 0, which shows that the refusal took nothing and that a balance may
        // be spent completely.
        EXPECT_EQ(debit(tx, rules, user, kBorn + 2 * kHour, Balance::Gems, 6), std::nullopt);
        EXPECT_EQ(debit(tx, rules, user, kBorn + 2 * kHour, Balance::Gems, 5), 0);
        // 100 coins plus the cap less 50 would end 50 above the cap, so the balance stops there,
        // and one more coin does not move it. A credit of 0 changes nothing and still replies with
        // the current amount, here 3 tickets.
        EXPECT_EQ(credit(tx, rules, user, kBorn + 2 * kHour, Balance::Coins, kCap - 50), kCap);
        EXPECT_EQ(credit(tx, rules, user, kBorn + 2 * kHour, Balance::Coins, 1), kCap);
        EXPECT_EQ(credit(tx, rules, user, kBorn + 2 * kHour, Balance::Tickets, 0), 3);
    });
    // Mood is 70 from 1 h minus 20 for the two hours since. Had the strength changes at 2 h moved
    // the bars' time along without settling them, it would read 60. Fatigue, satiety and physical
    // lose three hours in all: 50 - 6, 60 - 12 and 80 - 3.
    EXPECT_EQ(call("rpcGetKivoState", "", kBorn + 3 * kHour), (json{{"Fatigue", 44}, {"Satiety", 48}, {"Mood", 50}, {"Physical", 77}}));
    EXPECT_EQ(call("rpcGetKivoCharacteristics", "", kBorn + 3 * kHour),
              (json{{"Strength", 0}, {"Agility", 6}, {"Stamina", 7}, {"Intellect", 8}}));
    EXPECT_EQ(call("rpcGetHardValuta", "", kBorn + 3 * kHour), (json{{"gems", 0}}));
    EXPECT_EQ(call("rpcGetSoftValuta", "", kBorn + 3 * kHour), (json{{"coins", kCap}}));
}

// The polled reads are served from a short-lived copy: it must never hide a write, nor show
// one that was rolled back.
TEST_F(Pet, PolledReadsFollowEveryWriteAndNeverShowARolledBackOne) {
    const auto rules = PetRules::from_content(*content);
    EXPECT_EQ(call("rpcGetSoftValuta", "", kBorn), (json{{"coins", 100}}));  // copied
    // This credit goes straight to the store and not through an RPC, so dropping the copy cannot
    // be left to the RPC handlers alone. The next read must show 100 + 5.
    store->with(Access::Write, [&](Transaction& tx) { credit(tx, rules, user, kBorn, Balance::Coins, 5); });
    EXPECT_EQ(call("rpcGetSoftValuta", "", kBorn), (json{{"coins", 105}}));
    EXPECT_EQ(call("rpcChangeMood", "-20", kBorn), json(50));
    EXPECT_EQ(call("rpcGetKivoState", "", kBorn)["Mood"], 50);
    // An exception leaving the callback has to undo the transaction and still reach the caller
    // with its own type.
    EXPECT_THROW(store->with(Access::Write,
                             [&](Transaction& tx) {
                                 // Inside the transaction the balance is now 75. That number must
                                 // not reach any reader once the transaction is undone.
                                 debit(tx, rules, user, kBorn, Balance::Coins, 30);
                                 throw std::runtime_error("the purchase failed after the debit");
                             }),
                 std::runtime_error);
    // Both reads must give 105: neither the undone 75 nor the 100 that was copied at the
    // beginning.
    EXPECT_EQ(call("rpcGetSoftValuta", "", kBorn), (json{{"coins", 105}}));
    EXPECT_EQ(call("rpcGetSoftValuta", "", kBorn + 1), (json{{"coins", 105}}));
}

TEST(PetRules, BrokenContentStopsTheStartWithTheKey) {
    auto dir = temp_dir("petrules");
    // Satiety is missing from start as well, yet the expected message names
    // decay_per_hour.Fatigue. So the start and the decay of one bar are checked before the next
    // bar is looked at.
    std::ofstream(dir / "pet.json") << R"({"start": {"Fatigue": 50}, "decay_per_hour": {}})";
    auto content = Content::load(dir);
    try {
        PetRules::from_content(*content);
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("decay_per_hour.Fatigue"), std::string::npos) << e.what();
    }
    std::filesystem::remove_all(dir);
}

TEST(PetServer, ReadingsAndChangesOverHttp) {
    TestServer s;
    auto p = sign_in(s);
    // The reply carries its payload as a string that itself holds JSON, so it is parsed twice:
    // first the envelope, then the text inside.
    auto payload = [&](const Reply& r) { return json::parse(r.json()["payload"].get<std::string>()); };
    auto state = payload(rpc(s, "rpcGetKivoState", p.token, ""));
    // The values depend on the server's own content and clock, so only their type is checked here.
    for (const char* k : {"Fatigue", "Satiety", "Mood", "Physical"}) EXPECT_TRUE(state[k].is_number()) << k;
    // A change of 0 reads the current strength. The next check is made relative to it, because the
    // starting value comes from the content the server loaded.
    auto first = payload(rpc(s, "rpcChangeStrength", p.token, "0")).get<int>();
    EXPECT_EQ(payload(rpc(s, "rpcChangeStrength", p.token, "1")), first + 1);
    auto bad = rpc(s, "rpcChangeMood", p.token, "lots");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json()["code"], 3);
}

// The tuning calls change the pet only on a server that allows it; elsewhere a change is
// refused (code 7) and changes nothing, while a zero delta still reads.
TEST(PetServer, TuningCallsAreGatedBySetting) {
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "allowed" : "off");
        // Each setting gets its own server and player, so the changes made while tuning is allowed
        // cannot affect the run where it is off.
        TestServer s([&](Settings& st) { st.allow_tuning = allowed; });
        auto p = sign_in(s);
        auto payload = [&](const Reply& r) { return json::parse(r.json()["payload"].get<std::string>()); };
        // The values before any change, read in ways that work under both settings. They are
        // compared again at the end when tuning is off.
        const int strength = payload(rpc(s, "rpcChangeStrength", p.token, "0")).get<int>();
        const auto mood = payload(rpc(s, "rpcGetKivoState", p.token, ""))["Mood"];
        for (const char* id : {"rpcChangeMood", "rpcChangeSatiety", "rpcChangeFatigue", "rpcChangePhysicalActivity",
                               "rpcChangeStrength", "rpcChangeAgility", "rpcChangeStamina", "rpcChangeIntellect"}) {
            // -1 is a valid payload within the limit, so a refusal here can only come from the
            // setting.
            auto r = rpc(s, id, p.token, "-1");
            if (allowed) {
                EXPECT_EQ(r.status, 200) << id;
            } else {
                EXPECT_EQ(r.status, 403) << id;
                EXPECT_EQ(r.json()["code"], 7) << id;
                // The message names the setting, so whoever runs the server can see what to switch
                // on.
                EXPECT_NE(r.json()["message"].get<std::string>().find("allow_tuning"), std::string::npos) << id;
            }
        }
        if (!allowed) {
            // After eight refused calls, the strength and the mood must be what they were before
            // the loop.
            EXPECT_EQ(payload(rpc(s, "rpcChangeStrength", p.token, "0")).get<int>(), strength);
            EXPECT_EQ(payload(rpc(s, "rpcGetKivoState", p.token, ""))["Mood"], mood);
            // The payload is parsed before the setting is looked at, so malformed text gets code 3
            // even where a valid change would get code 7.
            EXPECT_EQ(rpc(s, "rpcChangeMood", p.token, "lots").json()["code"], 3) << "a bad payload is still code 3";
        }
    }
}

}  // namespace
