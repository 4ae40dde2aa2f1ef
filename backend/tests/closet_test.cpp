// The closet's soft categories (stepping through what the wardrobe holds and "none"), and the
// temple and bedroom states with the sleep bar recovering while either is on.
#include <gtest/gtest.h>

#include "backend/game/areas.hpp"
#include "backend/game/pet.hpp"
#include "backend/game/wardrobe.hpp"
#include "backend/store/accounts.hpp"
#include "backend/tests/testkit.hpp"

using namespace kivo::server;
using namespace kivo::server::test;
using nlohmann::json;

namespace {

// Default clock of the calls, in seconds; later moments are written as offsets from it, so 1800 is
// half an hour.
constexpr std::int64_t kNow = 1'700'000'000;

struct Closet : ::testing::Test {
    // Declared first because the members below are built from it. Only Fatigue decays in this
    // content, at 4 an hour, while rest gives 20 an hour, so bars[0] is easy to work out by hand.
    AreaHarness h{"closet",
                  {{"pet.json", R"({
          "start": {"Fatigue": 40, "Satiety": 60, "Mood": 70, "Physical": 80, "Strength": 5, "Agility": 5,
                    "Stamina": 5, "Intellect": 5, "coins": 1000, "gems": 5, "tickets": 3},
          "decay_per_hour": {"Fatigue": 4, "Satiety": 0, "Mood": 0, "Physical": 0},
          "rest_recovery_per_hour": 20, "max_change": 100, "max_characteristic": 1000})"},
                   {"clothes.json", R"({"clothes": [
          {"Name": "Gloves1", "Tag": "Gloves", "Price": 40}, {"Name": "Gloves2", "Tag": "Gloves", "Price": 40},
          {"Name": "Shoes1", "Tag": "Shoes", "Price": 45}]})"}}};
    std::unique_ptr<Store>& store = h.store;
    PetRules rules = PetRules::from_content(*h.content);
    ClothCatalogue clothes = ClothCatalogue::from_content(*h.content);
    std::string user = h.new_player(kNow, "0x00000000000000000000000000000000000000aa");

    // An RpcError comes back as {"error": code, "message": text}.
    json call(const std::string& id, const std::string& payload, std::int64_t at = kNow) {
        return h.call(user, id, payload, std::chrono::system_clock::time_point(std::chrono::seconds(at)));
    }
    // Puts the item in the wardrobe directly, without a purchase. The result of find is
    // dereferenced unchecked, so the name must stand in clothes.json above.
    void own(const char* item) {
        store->with(Access::Write, [&](Transaction& tx) { wardrobe_add(tx, user, *clothes.find(item), kNow); });
    }
    // Reads the pet as of the given moment, which may lie after the last call: the rules work out
    // the bars for that time.
    PetState pet(std::int64_t at) {
        return store->with(Access::Read, [&](Transaction& tx) { return read_pet(tx, rules, user, at); });
    }
};

// Direction 1 steps forward, -1 steps back and 0 asks for the current choice without moving.
json sw(const char* type, int direction) { return json{{"Type", type}, {"Direction", direction}}; }

TEST_F(Closet, SoftCategoriesStepThroughOwnedClothesAndNone) {
    EXPECT_EQ(call("rpcChangeClothInCloset", sw("Gloves", 0).dump()), "none");
    EXPECT_EQ(call("rpcChangeClothInCloset", sw("Gloves", 1).dump()), "none");  // nothing owned: only none
    own("Gloves1");
    own("Gloves2");
    own("Shoes1");
    // The steps form a ring of none, Gloves1, Gloves2. Forward from Gloves2 wraps to none, and
    // back from none wraps to Gloves2; the 0 in the middle must not move it.
    const std::pair<int, const char*> steps[] = {{1, "Gloves1"}, {1, "Gloves2"}, {0, "Gloves2"}, {1, "none"},
                                                 {-1, "Gloves2"}, {-1, "Gloves1"}, {-1, "none"}};
    for (auto [d, want] : steps) EXPECT_EQ(call("rpcChangeClothInCloset", sw("Gloves", d).dump()), want) << d;
    EXPECT_EQ(call("rpcChangeClothInCloset", sw("Shoes", -1).dump()), "Shoes1");  // categories are apart
    // Pants is a known category with nothing owned, so it answers none, unlike the unknown Hat
    // below, which is an error.
    EXPECT_EQ(call("rpcChangeClothInCloset", sw("Pants", 0).dump()), "none");
}

// Gloves1 is put on first so that a refused payload which still moved the ring would show up in
// the last check.
TEST_F(Closet, BadSwitchersAreRefusedAndChangeNothing) {
    own("Gloves1");
    call("rpcChangeClothInCloset", sw("Gloves", 1).dump());
    // 18446744073709551615 is 2^64-1, which would turn into the valid step -1 if narrowed to a
    // signed integer before the range check. A missing Direction is refused too, not taken as 0.
    for (const char* bad : {R"({"Type":"Hat","Direction":1})", R"({"Type":"gloves","Direction":1})",
                            R"({"Type":"Gloves","Direction":2})", R"({"Type":"Gloves","Direction":"1"})",
                            R"({"Type":"Gloves","Direction":18446744073709551615})", R"({"Type":"Gloves"})",
                            R"(["Gloves",1])", "", "null"})
        EXPECT_EQ(call("rpcChangeClothInCloset", bad)["error"], 3) << bad;
    EXPECT_EQ(call("rpcChangeClothInCloset", sw("Gloves", 0).dump()), "Gloves1");
}

TEST_F(Closet, MeditationAndSleepExcludeEachOtherAndRestTheSleepBar) {
    // The state is matched as exact text. The last two payloads are an unclosed quote and a JSON
    // string that still holds quotes after decoding.
    for (const char* bad : {"true", "TRUE", "1", "", "\"True", "\"\\\"True\\\"\""})
        EXPECT_EQ(call("rpcSetMeditatingState", bad)["error"], 3) << bad;
    EXPECT_EQ(call("rpcSetSleepingState", "x")["error"], 3);
    EXPECT_EQ(call("rpcGetSleepingState", "x")["error"], 3);
    EXPECT_EQ(pet(kNow).activity, PetActivity::Awake);
    EXPECT_EQ(call("rpcGetSleepingState", ""), false);

    EXPECT_EQ(call("rpcSetMeditatingState", "True"), true);
    EXPECT_NEAR(pet(kNow + 1800).bars[0], 50, 0.01);  // 40 + 20/h for half an hour
    // This call takes an empty payload and flips the state, answering with the new one: here it
    // starts sleep, and at 7200 the same call ends it.
    EXPECT_EQ(call("rpcSetSleepingState", "", kNow + 1800), true);  // sleeping ends meditation
    EXPECT_EQ(pet(kNow + 1800).activity, PetActivity::Sleeping);
    EXPECT_EQ(call("rpcGetSleepingState", "", kNow + 1800), true);
    EXPECT_EQ(call("rpcSetMeditatingState", "False", kNow + 1800), false);  // not meditating: sleep goes on
    EXPECT_EQ(pet(kNow + 1800).activity, PetActivity::Sleeping);
    EXPECT_EQ(call("rpcSetMeditatingState", "True", kNow + 3600), true);  // meditating wakes it
    EXPECT_EQ(call("rpcGetSleepingState", "", kNow + 3600), false);
    // Recovery runs on through the switches: 50 at half an hour plus 20/h for another half hour of
    // sleep gives 60.
    EXPECT_NEAR(pet(kNow + 3600).bars[0], 60, 0.01);
    EXPECT_EQ(call("rpcSetSleepingState", "", kNow + 3600), true);
    // One more hour of sleep has brought the bar from 60 to 80 when this call wakes the pet.
    EXPECT_EQ(call("rpcSetSleepingState", "", kNow + 7200), false);
    EXPECT_NEAR(pet(kNow + 10800).bars[0], 76, 0.01);  // 80 on waking, then falls at 4/h
}

}  // namespace
