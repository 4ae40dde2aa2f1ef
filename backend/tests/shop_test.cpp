// The shop, the cafe, the wardrobe and the referral panel's calls: purchases with and without
// the money, lots wrapping, wardrobe exhaustion, eating, referral counting, and many parallel
// purchases over HTTP.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "backend/auth/signin.hpp"
#include "backend/game/areas.hpp"
#include "backend/game/pet.hpp"
#include "backend/game/referral.hpp"
#include "backend/game/shop.hpp"
#include "backend/game/wardrobe.hpp"
#include "backend/store/accounts.hpp"
#include "backend/tests/testkit.hpp"

using namespace kivo::server;
using namespace kivo::server::test;
using nlohmann::json;

namespace {

// One fixed time is used for calls and direct store access alike, so no time passes between the
// steps of a fixture test.
constexpr std::int64_t kNow = 1'700'000'000;

// Decay and rest recovery are zero, so a stat moves here only through eating or a bought item's
// bonus. The starting numbers are the base of the sums below, and the exact text "coins": 100 is
// searched for and replaced by the parallel purchase test.
const char* kPet = R"({
  "start": {"Fatigue": 50, "Satiety": 60, "Mood": 70, "Physical": 80,
            "Strength": 5, "Agility": 5, "Stamina": 5, "Intellect": 5, "coins": 100, "gems": 5, "tickets": 3},
  "decay_per_hour": {"Fatigue": 0, "Satiety": 0, "Mood": 0, "Physical": 0},
  "rest_recovery_per_hour": 0, "max_change": 100, "max_characteristic": 1000})";
// The order matters: lot steps and the purchased list follow it. Water is free and Cake is paid in
// gems, which gives the purchase cases a zero price and a second currency.
const char* kFoods = R"({"foods": [
  {"Name": "Apple", "Price": 10, "IsSoftPrice": true, "Effect": 30},
  {"Name": "Water", "Price": 0, "IsSoftPrice": true, "Effect": 5},
  {"Name": "Cake", "Price": 2, "IsSoftPrice": false, "Effect": 50}]})";
// Shoes1 has no Bonus on purpose, so the field has to be optional.
const char* kClothes = R"({"clothes": [
  {"Name": "Gloves1", "Tag": "Gloves", "Price": 40, "Bonus": {"Strength": 2}},
  {"Name": "Tail2", "Tag": "Tail", "Price": 60, "Bonus": {"Agility": 1, "Stamina": 3}},
  {"Name": "Shoes1", "Tag": "Shoes", "Price": 45}]})";
// The caps are small so that a test reaches them quickly: a player with 4 tickets or 2 portions of
// a food is refused the next one.
const char* kShop = R"({"ticket": {"Price": 2, "IsSoftPrice": false}, "max_tickets": 4, "max_portions": 2})";

// Writes a complete, valid set of files. A test that wants one broken or different file overwrites
// it afterwards.
void write_content(const std::filesystem::path& dir, const char* foods = kFoods) {
    std::ofstream(dir / "pet.json") << kPet;
    std::ofstream(dir / "foods.json") << foods;
    std::ofstream(dir / "clothes.json") << kClothes;
    std::ofstream(dir / "shop.json") << kShop;
}

// Member order is part of the setup: the harness comes first because the references, the rules and
// the first player are all initialised from it. GoogleTest builds a new fixture for each test, so
// balances and lots do not carry over.
struct Shop : ::testing::Test {
    AreaHarness h{"shop", {{"pet.json", kPet}, {"foods.json", kFoods}, {"clothes.json", kClothes}, {"shop.json", kShop}}};
    std::shared_ptr<Content>& content = h.content;
    std::unique_ptr<Store>& store = h.store;
    Settings& settings = h.settings;
    PetRules rules = PetRules::from_content(*content);
    std::string user = new_player();

    std::string new_player() { return h.new_player(kNow); }

    // An RpcError comes back as {"error": code, "message": text}.
    json call(const std::string& id, const std::string& payload, const std::string& who = "") {
        // An empty player id stands for the fixture's own player, so tests with a single player
        // can leave it out.
        return h.call(who.empty() ? user : who, id, payload,
                      std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
    }

    // Moves each balance by the difference from its current value, through the same credit and
    // debit calls the game code offers. A new player has 100 coins, so asking for 9 debits 91 and
    // asking for 1000 credits 900. A difference of zero makes no call. Reading and changing happen
    // in one write transaction, so the differences cannot go stale in between.
    void set_balances(const std::string& who, std::int64_t coins, std::int64_t gems, std::int64_t tickets) {
        store->with(Access::Write, [&](Transaction& tx) {
            auto s = read_pet(tx, rules, who, kNow);
            const std::pair<Balance, std::int64_t> want[] = {{Balance::Coins, coins - s.coins},
                                                              {Balance::Gems, gems - s.gems},
                                                              {Balance::Tickets, tickets - s.tickets}};
            for (auto [b, d] : want) {
                if (d > 0) credit(tx, rules, who, kNow, b, d);
                if (d < 0) debit(tx, rules, who, kNow, b, -d);
            }
        });
    }
    PetState pet(const std::string& who) {
        return store->with(Access::Read, [&](Transaction& tx) { return read_pet(tx, rules, who, kNow); });
    }
    std::vector<std::string> wardrobe(const std::string& who, const char* category) {
        return store->with(Access::Read, [&](Transaction& tx) { return wardrobe_items(tx, who, category); });
    }
};

TEST_F(Shop, FoodLotWrapsAroundTheCatalogueAndBadDirectionsChangeNothing) {
    const std::pair<const char*, const char*> steps[] = {
        {"0", "Apple"}, {"1", "Water"}, {"1", "Cake"}, {"1", "Apple"}, {"-1", "Cake"}, {"-1", "Water"}, {"0", "Water"}};
    // The lot is kept per player between calls: "0" shows it without moving, "1" steps on and "-1"
    // steps back. From Cake, the last entry, "1" wraps to Apple, and "-1" from Apple wraps to
    // Cake.
    for (auto [payload, name] : steps) EXPECT_EQ(call("rpcGetFoodLot", payload)["Name"], name) << payload;
    // The payload is matched as exact text, not read as a number, so " 1", "+1", "01" and "-0" are
    // refused although a lenient number parser might take them. Error 3 is the gRPC code for an
    // invalid argument.
    for (const char* bad : {"", "2", "-2", " 1", "+1", "01", "-0", "1.0", "\"1", "\"\\\"1\\\"\"", "right"})
        EXPECT_EQ(call("rpcGetFoodLot", bad)["error"], 3) << "'" << bad << "'";
    // Still Water, where the valid steps ended, so none of the refused payloads moved the lot.
    EXPECT_EQ(call("rpcGetFoodLot", "0"),
              (json{{"Name", "Water"}, {"Price", 0}, {"Effect", 5}, {"IsSoftPrice", true}, {"Count", 0}}));
}

TEST_F(Shop, APurchaseHappensOnlyWhenTheBalanceCoversThePrice) {
    // Each row gives the balances before, the call, and the balances after. In a refused row the
    // two sets are equal, since a refusal must take nothing.
    struct Case {
        const char* what;
        std::int64_t coins, gems, tickets;
        const char* food_step;  // moves the food lot before buying ("0" Apple, "1" Water, "-1" Cake)
        const char* rpc;
        bool bought;
        std::int64_t coins_after, gems_after, tickets_after;
    } cases[] = {
        {"food at exactly its price", 10, 0, 0, "0", "rpcBuyFood", true, 0, 0, 0},
        {"food one coin short", 9, 5, 0, "0", "rpcBuyFood", false, 9, 5, 0},
        {"free food with nothing", 0, 0, 0, "1", "rpcBuyFood", true, 0, 0, 0},
        {"gem food with gems", 0, 2, 0, "-1", "rpcBuyFood", true, 0, 0, 0},
        {"gem food: coins do not pay for it", 1000, 1, 0, "-1", "rpcBuyFood", false, 1000, 1, 0},
        {"cloth at exactly its price", 40, 0, 0, "0", "rpcBuyCloth", true, 0, 0, 0},
        {"cloth one coin short", 39, 9, 0, "0", "rpcBuyCloth", false, 39, 9, 0},
        {"ticket for gems", 0, 3, 1, "0", "rpcBuyTiket", true, 0, 1, 2},
        {"ticket one gem short", 100, 1, 1, "0", "rpcBuyTiket", false, 100, 1, 1},
        {"ticket past the most a player holds", 0, 10, 4, "0", "rpcBuyTiket", false, 0, 10, 4},
    };
    // A new player per row keeps the lot, the wardrobe and the bonuses of one row out of the next.
    for (const auto& c : cases) {
        const auto who = new_player();
        set_balances(who, c.coins, c.gems, c.tickets);
        call("rpcGetFoodLot", c.food_step, who);
        // Read before buying, to name the food in a failure message.
        const auto food = call("rpcGetFoodLot", "0", who)["Name"].get<std::string>();
        // Too little money or a reached cap is an ordinary false reply, not an error.
        EXPECT_EQ(call(c.rpc, "", who), json(c.bought)) << c.what;
        const auto p = pet(who);
        EXPECT_EQ(p.coins, c.coins_after) << c.what;
        EXPECT_EQ(p.gems, c.gems_after) << c.what;
        EXPECT_EQ(p.tickets, c.tickets_after) << c.what;
        const bool food_bought = std::string(c.rpc) == "rpcBuyFood" && c.bought;
        // The portion count shows that goods and money move together: 1 after a paid food
        // purchase, 0 after a refused one or a purchase of something else.
        EXPECT_EQ(call("rpcGetFoodLot", "0", who)["Count"], food_bought ? 1 : 0) << c.what << " " << food;
        const bool cloth_bought = std::string(c.rpc) == "rpcBuyCloth" && c.bought;
        // The first cloth lot of a new player is Gloves1, so a successful purchase shows up under
        // Gloves.
        EXPECT_EQ(wardrobe(who, "Gloves").size(), cloth_bought ? 1u : 0u) << c.what;
        // The first stat is Strength: 5 at the start plus 2 from Gloves1 makes 7.
        EXPECT_EQ(p.stats[0], cloth_bought ? 7 : 5) << c.what << ": the bonus comes with the item";
    }
    // The buy calls take no payload. A non-empty one is an error before anything is bought, which
    // the untouched 100 coins confirm.
    for (const char* rpc : {"rpcBuyFood", "rpcBuyCloth", "rpcBuyTiket"}) EXPECT_EQ(call(rpc, "1")["error"], 3) << rpc;
    EXPECT_EQ(pet(user).coins, 100);
}

TEST_F(Shop, EatingTakesAPortionAndRaisesSatietyUpToTheTop) {
    EXPECT_EQ(call("rpcGetPurchasedFoodList", ""), json::array());
    // Bought out of catalogue order; listed in catalogue order.
    call("rpcGetFoodLot", "-1");
    EXPECT_EQ(call("rpcBuyFood", ""), json(true));  // Cake
    call("rpcGetFoodLot", "1");
    EXPECT_EQ(call("rpcBuyFood", ""), json(true));  // Apple
    EXPECT_EQ(call("rpcBuyFood", ""), json(true));
    EXPECT_EQ(call("rpcBuyFood", ""), json(false)) << "past the most portions a player holds";
    // Two Apples at 10 take 100 down to 80. The Cake was paid in gems, and the third Apple,
    // refused by the cap of 2, cost nothing.
    EXPECT_EQ(pet(user).coins, 80);
    auto list = call("rpcGetPurchasedFoodList", "");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (json{{"Name", "Apple"}, {"Price", 10}, {"Effect", 30}, {"IsSoftPrice", true}, {"Count", 2}}));
    EXPECT_EQ(list[1]["Name"], "Cake");

    EXPECT_EQ(call("rpcEatFood", "Apple"), json(90));   // 60 + 30
    // 90 + 50 would be 140, but max_change and the top of the scale hold satiety at 100.
    EXPECT_EQ(call("rpcEatFood", "Cake"), json(100));   // clamped
    EXPECT_EQ(call("rpcGetPurchasedFoodList", "").size(), 1u) << "no food at zero";
    // Eating at full satiety is allowed and still uses up the portion, which is why the next
    // attempt finds none.
    EXPECT_EQ(call("rpcEatFood", "Apple"), json(100));

    // Owned no more, never owned, unknown, quoted: errors that change nothing.
    EXPECT_EQ(call("rpcEatFood", "Apple")["error"], 9);
    // Error 9, the gRPC code for a failed precondition, means the food exists but the player has
    // none. A name that is not in the catalogue gets 3 instead.
    EXPECT_EQ(call("rpcEatFood", "Water")["error"], 9);
    // Names must match exactly: case, a trailing space and stray quotes all make them unknown.
    for (const char* bad : {"", "Steak", "\"Apple", "\"\\\"Apple\\\"\"", "apple", "Apple "}) EXPECT_EQ(call("rpcEatFood", bad)["error"], 3) << bad;
    EXPECT_EQ(call("rpcGetPurchasedFoodList", ""), json::array());
    EXPECT_EQ(call("rpcGetKivoState", "")["Satiety"], 100);
}

TEST_F(Shop, ClothLotsStepThroughWhatIsNotOwnedUntilTheShopIsEmpty) {
    // Unlike a food lot, a cloth lot carries its price as a string and its bonus as ready display
    // text.
    EXPECT_EQ(call("rpcGetClothLot", ""),
              (json{{"Name", "Gloves1"}, {"Tag", "Gloves"}, {"Price", "40"}, {"Bonus", "+2 Strength"}}));
    EXPECT_EQ(call("rpcSwitchClothLot", "-1")["Name"], "Shoes1");  // wraps backwards
    EXPECT_EQ(call("rpcSwitchClothLot", "1")["Name"], "Gloves1");
    EXPECT_EQ(call("rpcSwitchClothLot", "1")["Name"], "Tail2");
    // "0" is refused here although the food lot accepts it, because looking without moving has its
    // own call, rpcGetClothLot.
    for (const char* bad : {"0", "", "2", "next"}) EXPECT_EQ(call("rpcSwitchClothLot", bad)["error"], 3) << bad;
    // Still on Tail2 after the refused payloads. Several bonuses are joined with a comma.
    EXPECT_EQ(call("rpcGetClothLot", "")["Bonus"], "+1 Agility, +3 Stamina");

    set_balances(user, 1000, 0, 0);
    EXPECT_EQ(call("rpcBuyCloth", ""), json(true));                 // Tail2
    // Buying moves the lot off the item just bought, so a second purchase cannot hit the same
    // item.
    EXPECT_EQ(call("rpcGetClothLot", "")["Name"], "Shoes1");        // the next one not owned
    EXPECT_EQ(call("rpcSwitchClothLot", "1")["Name"], "Gloves1");   // skips the owned tail
    EXPECT_EQ(call("rpcSwitchClothLot", "1")["Name"], "Shoes1");
    EXPECT_EQ(call("rpcBuyCloth", ""), json(true));
    // With Tail2 and Shoes1 owned, stepping in either direction can only land on Gloves1.
    EXPECT_EQ(call("rpcSwitchClothLot", "-1")["Name"], "Gloves1");  // the only one left
    EXPECT_EQ(call("rpcBuyCloth", ""), json(true));

    // Once everything is owned the reply is the plain string "empty" instead of an object, and
    // buying returns false without taking coins.
    EXPECT_EQ(call("rpcGetClothLot", ""), json("empty"));
    EXPECT_EQ(call("rpcSwitchClothLot", "1"), json("empty"));
    EXPECT_EQ(call("rpcBuyCloth", ""), json(false));
    EXPECT_EQ(pet(user).coins, 1000 - 60 - 45 - 40);
    EXPECT_EQ(wardrobe(user, "Tail"), std::vector<std::string>{"Tail2"});
    // The three bonuses add up on the starting 5s: Strength 5 + 2, Agility 5 + 1, Stamina 5 + 3,
    // and Intellect unchanged.
    EXPECT_EQ(pet(user).stats, (std::array<std::int64_t, 4>{7, 6, 8, 5}));
}

TEST_F(Shop, TicketsAreSpentOneAtATime) {
    set_balances(user, 0, 0, 1);
    // Both attempts share one transaction, so the second must see the first one's uncommitted
    // change and refuse instead of going below zero.
    store->with(Access::Write, [&](Transaction& tx) {
        EXPECT_TRUE(spend_ticket(tx, rules, user, kNow));
        EXPECT_FALSE(spend_ticket(tx, rules, user, kNow));
    });
    EXPECT_EQ(call("rpcGetTicketCount", ""), json(0));
}

TEST_F(Shop, AReferralLinkCountsOnceForEachInvitedPlayerAndNeverForItsOwner) {
    const auto link = call("rpcGetReferalLink", "").get<std::string>();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(link.rfind(settings.referral_base_url, 0), 0u) << link;
    EXPECT_EQ(call("rpcGetReferalsCount", ""), json(0));
    EXPECT_EQ(call("rpcCheckReferalLink", link), json(true));

    const auto friend1 = new_player(), friend2 = new_player();
    // Using one's own link, or the same link twice, is answered with credited false and is not an
    // error.
    EXPECT_EQ(call("rpcAddReferal", link, user)["credited"], false);
    EXPECT_EQ(call("rpcAddReferal", link, friend1)["credited"], true);
    EXPECT_EQ(call("rpcAddReferal", link, friend1)["credited"], false);
    EXPECT_EQ(call("rpcAddReferal", link, friend2)["credited"], true);
    EXPECT_EQ(call("rpcGetReferalsCount", ""), json(2));
    // The credit goes to the link's owner. The invited player's own count stays at 0.
    EXPECT_EQ(call("rpcGetReferalsCount", "", friend1), json(0));
    EXPECT_EQ(call("rpcGetReferalsCount", "x")["error"], 3);
}

TEST(ShopContent, BrokenCataloguesStopTheStartNamingTheEntry) {
    const std::pair<const char*, const char*> cases[] = {
        {"foods", R"({"foods": [{"Name": "Apple", "Price": -1, "IsSoftPrice": true, "Effect": 5}]})"},
        {"foods", R"({"foods": [{"Name": "../x", "Price": 1, "IsSoftPrice": true, "Effect": 5}]})"},
        {"foods", R"({"foods": []})"},
        {"clothes", R"({"clothes": [{"Name": "Hat1", "Tag": "Hat", "Price": 5}]})"},
        {"clothes", R"({"clothes": [{"Name": "G", "Tag": "Gloves", "Price": 5, "Bonus": {"Luck": 1}}]})"},
        {"shop", R"({"ticket": {"Price": "2"}})"},
    };
    for (auto [file, text] : cases) {
        // Each case starts from valid files and then overwrites one of them, so the bad entry is
        // the only reason to fail.
        auto dir = temp_dir("shopcontent");
        write_content(dir);
        std::ofstream(dir / (std::string(file) + ".json")) << text;
        // Loading stays outside EXPECT_THROW: these texts are valid JSON, and the refusal has to
        // come from registering the areas, where the entries are checked.
        auto content = Content::load(dir);
        Registry r;
        EXPECT_THROW(register_all_areas(r, *content), std::runtime_error) << text;
        std::filesystem::remove_all(dir);
    }
}

// 100 purchases at once from one player whose coins pay for exactly 10.
TEST(ShopServer, ParallelPurchasesNeverSpendMoreThanTheBalance) {
    auto dir = temp_dir("shoprace");
    write_content(dir, R"({"foods": [{"Name": "Apple", "Price": 10, "IsSoftPrice": true, "Effect": 1}]})");
    // Leaves out max_portions, because the cap of 2 in the shared shop text would stop the
    // purchases long before the coins ran out.
    std::ofstream(dir / "shop.json") << R"({"ticket": {"Price": 2, "IsSoftPrice": false}})";
    {
        // The 12 characters replaced are exactly "coins": 100 with its quotes. At 10 a piece, 105
        // coins pay for 10 Apples and leave 5, so one purchase too many would show in the
        // remainder.
        std::ofstream(dir / "pet.json") << std::string(kPet).replace(std::string(kPet).find("\"coins\": 100"), 12,
                                                                       "\"coins\": 105");
    }
    TestServer s([&](Settings& st) { st.content = dir.string(); });
    auto p = sign_in(s);
    // Sized before the threads start, and each thread writes only its own element, so the vector
    // needs no lock.
    std::vector<std::string> replies(100);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < replies.size(); ++i)
        threads.emplace_back([&, i] {
            auto r = rpc(s, "rpcBuyFood", p.token, "");
            // A failed request is stored as its status text. It then counts as neither "true" nor
            // "false", and the totals of 10 and 90 expose it.
            replies[i] = r.status == 200 ? r.json()["payload"].get<std::string>() : "status " + std::to_string(r.status);
        });
    // The replies may be read only after the joins, which make the threads' writes visible here.
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(replies.begin(), replies.end(), "true"), 10);
    EXPECT_EQ(std::count(replies.begin(), replies.end(), "false"), 90);
    // The payload is a JSON document carried as a string inside the JSON reply, so it is parsed a
    // second time.
    auto payload = [&](const char* id) { return json::parse(rpc(s, id, p.token, "").json()["payload"].get<std::string>()); };
    EXPECT_EQ(payload("rpcGetSoftValuta"), (json{{"coins", 5}}));
    EXPECT_EQ(payload("rpcGetPurchasedFoodList"),
              (json::array({{{"Name", "Apple"}, {"Price", 10}, {"Effect", 1}, {"IsSoftPrice", true}, {"Count", 10}}})));
    std::filesystem::remove_all(dir);
}

}  // namespace
