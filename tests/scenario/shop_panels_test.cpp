// The shop with a scripted server: switching panels, the food lot and its price colour, the
// cloth lot and its empty view, buying food, clothes and tickets.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "client/pet/components.hpp"
#include "client/rooms/shop_components.hpp"
#include "client/rooms/shop_systems.hpp"
#include "engine/scene/sprite.hpp"
#include "tests/support/game_fixture.hpp"

namespace kivo::testing {
namespace {

using engine::ecs::Entity;
using engine::ecs::Include;

// These tests script the server's replies by call name, click shop widgets and wait on the number
// of calls before reading texts, colours, sprites and active flags. Default replies are installed
// before the game starts, because the first cloth lot is requested without the shop being opened.
// A test then replaces a reply just before the click that should fetch it. Calls are counted
// before an action and compared afterwards, which keeps earlier traffic out of the result.
const std::string kShop = "Game/Shop/Content/Shop";
const std::string kFood = kShop + "/FoodPanel";
const std::string kCloth = kShop + "/ClothPanel";
const engine::Color kRed{1, 0, 0, 1};

// Builds the JSON by joining strings without escaping, so a name must not contain quotes or
// backslashes. lot("Apple", 5, true) gives a soft price of 5; the fixed Effect of 12 is what the
// satiety row is later expected to show.
std::string lot(const std::string& name, int price, bool soft) {
    return R"({"Name":")" + name + R"(","Price":)" + std::to_string(price) + R"(,"Effect":12,"IsSoftPrice":)" +
           (soft ? "true" : "false") + R"(,"Count":0})";
}

class Shop : public GameFixture {
protected:
    void SetUp() override {
        GameFixture::SetUp();
        server->on("rpcGetKivoState", Reply::text(R"({"Fatigue":80,"Satiety":50,"Mood":80,"Physical":80})"));
        server->on("rpcGetSoftValuta", Reply::text(R"({"coins":100})"));
        server->on("rpcGetHardValuta", Reply::text(R"({"gems":5})"));
        server->on("rpcGetTicketCount", Reply::text("3"));
        server->on("rpcGetPurchasedFoodList", Reply::text("[]"));
        server->on("rpcGetFoodLot", Reply::text(lot("Apple", 5, true)));
        // The price is a string here, while a later case sends it as a number; both forms have to
        // load.
        server->on("rpcGetClothLot", Reply::text(R"({"Name":"Gloves1","Tag":"Gloves","Price":"40","Bonus":"+1 Stamina"})"));
        server->on("rpcSwitchClothLot", Reply::text("null"));
    }
    // Steps until `id` has been answered `n` more times than before `action`.
    void await(const char* id, const std::function<void()>& action, int n = 1) {
        // Taken before the action, so calls made during startup do not satisfy the wait. The
        // comparison is at least, not equal, because other calls with the same name may arrive
        // meanwhile. A failed assertion returns from this helper only, and the calling test goes
        // on.
        const int before = server->count(id);
        action();
        ASSERT_TRUE(step_until([&] { return server->count(id) >= before + n; })) << id;
        step(2);
    }
    std::string text(const std::string& path) { return find(path)->text->content; }
    engine::Color color(const std::string& path) { return find(path)->text->color; }
    // Whatever colour the price has at this moment, so read it while the price is known not to be
    // red.
    engine::Color normal_price() { return find(kFood + "/Price/Value")->text->color; }
    Entity switcher() { return world().filter<Include<rooms::ShopSwitcherComponent>>()[0]; }
    int shown_panel() {
        // -1 means no panel is active and 99 means more than one. With food and cloth both active,
        // shown goes from 0 to 99 and stays there, so it matches no expected index.
        int shown = -1, n = 0;
        for (const char* p : {"/FoodPanel", "/ClothPanel", "/TicketPanel"}) {
            if (find(kShop + p)->active_self()) shown = shown < 0 ? n : 99;
            ++n;
        }
        return shown;
    }
};

TEST_F(Shop, PanelsSwitchAroundBothWays) {
    start_game();
    ASSERT_TRUE(click("OpenShop"));
    // The start is panel 0, so the first step back wraps to 2 and the next step forward wraps to 0
    // again. The run ends on 0, which the one-panel check below relies on.
    const struct {
        const char* widget;
        int shown;
    } steps[] = {{"OnSwitchShopPrev", 2}, {"OnSwitchShopNex", 0}, {"OnSwitchShopNex", 1}, {"OnSwitchShopNex", 2},
                 {"OnSwitchShopNex", 0}};
    for (const auto& s : steps) {
        ASSERT_TRUE(click(s.widget));
        EXPECT_EQ(shown_panel(), s.shown) << s.widget;
        EXPECT_EQ(world().pool<rooms::ShopSwitcherComponent>().get(switcher()).ShopIndex, s.shown);
    }
    // A one-panel switcher keeps showing its panel.
    auto& sw = world().pool<rooms::ShopSwitcherComponent>().get(switcher());
    // The index is 0 at this point, so it still refers to the one entry left.
    sw.Shops.resize(1);
    for (const char* w : {"OnSwitchShopNex", "OnSwitchShopPrev"}) {
        ASSERT_TRUE(click(w));
        EXPECT_EQ(shown_panel(), 0) << w;
    }
}

TEST_F(Shop, TheFoodLotShowsPriceCurrencyAndSatietyWithThePriceColourFollowingTheCoins) {
    start_game();
    const engine::Color normal = normal_price();
    // The price is red when the coins are not more than it: 100 coins against 100 is red, 101 is
    // not. A price of 0 reads Free but follows the same rule, so 0 coins make it red. The coins
    // may arrive as a number or as a string.
    struct Case {
        std::string lot, coins;
        const char* price;
        bool red;
        const char* icon;
    } cases[] = {
        {lot("Apple", 0, true), R"({"coins":5})", "Free", false, "Shop/SoftValuta"},
        {lot("Apple", 0, true), R"({"coins":0})", "Free", true, "Shop/SoftValuta"},  // not below the coins
        {lot("Apple", 100, true), R"({"coins":100})", "100", true, "Shop/SoftValuta"},
        {lot("Apple", 100, true), R"({"coins":"101"})", "100", false, "Shop/SoftValuta"},
        // Gems pay for it, yet the colour still follows the coins.
        {lot("Cake", 3, false), R"({"coins":2})", "3", true, "Shop/HardValuta"},
        {lot("Cake", 3, false), R"({"coins":50})", "3", false, "Shop/HardValuta"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lot + " " + c.coins);
        server->on("rpcGetFoodLot", Reply::text(c.lot));
        server->on("rpcGetSoftValuta", Reply::text(c.coins));
        // Both replies are in place before this click, since opening the shop requests the lot
        // again.
        await("rpcGetFoodLot", [&] { ASSERT_TRUE(click("OpenShop")); });
        // The wait above counts the lot's call alone; the colour also needs the coins, so a few
        // more frames are given.
        step(3);
        EXPECT_EQ(server->last("rpcGetFoodLot")->payload, "0");
        EXPECT_EQ(text(kFood + "/Price/Value"), c.price);
        // Normal cases follow red ones, so this also checks that the colour is put back.
        EXPECT_EQ(color(kFood + "/Price/Value"), c.red ? kRed : normal);
        EXPECT_EQ(find(kFood + "/Price/Currency")->image->sprite, engine::scene::load_sprite(c.icon));
        EXPECT_EQ(text(kFood + "/SatietyRow/Value"), "12");
        EXPECT_EQ(text(kFood + "/Name"), c.lot.find("Cake") != std::string::npos ? "Cake" : "Apple");
    }
    // The picture, named after the food, fills the 708 box (square sprite).
    auto* icon = find(kFood + "/Cake");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->rect_size(), (engine::Vec2{708, 708}));
    // The arrows ask for the next and the previous lot.
    await("rpcGetFoodLot", [&] { ASSERT_TRUE(click("OnSwitchFoodRight")); });
    EXPECT_EQ(server->last("rpcGetFoodLot")->payload, "1");
    await("rpcGetFoodLot", [&] { ASSERT_TRUE(click("OnSwitchFoodLeft")); });
    // The payload is a step, not a position: after one move right, going left sends -1 rather than
    // 0. Opening the shop sends 0.
    EXPECT_EQ(server->last("rpcGetFoodLot")->payload, "-1");
}

TEST(ShopFit, FoodPicturesFitTheBoxByTheirLongerSide) {
    // One scale serves both sides: for 100 by 200 it is 708 / 200 = 3.54, giving 354 by 708. Small
    // sprites are enlarged and large ones reduced to the same box.
    const struct {
        engine::Vec2 sprite, size;
    } cases[] = {{{100, 200}, {354, 708}}, {{200, 100}, {708, 354}}, {{64, 64}, {708, 708}}, {{2000, 2000}, {708, 708}}};
    for (const auto& c : cases) EXPECT_EQ(rooms::fit_picture(c.sprite, {708, 708}), c.size) << c.sprite.x;
}

TEST_F(Shop, BuyingFoodReloadsTheLotOrTurnsThePriceRed) {
    start_game();
    await("rpcGetFoodLot", [&] { ASSERT_TRUE(click("OpenShop")); });
    // Read after the lot has loaded with a price of 5 against 100 coins, so this is the affordable
    // colour.
    const engine::Color normal = normal_price();
    server->on("rpcBuyFood", Reply::text("false"));
    await("rpcBuyFood", [&] { ASSERT_TRUE(click("BuyFood")); });
    EXPECT_EQ(color(kFood + "/Price/Value"), kRed);
    EXPECT_FALSE(find(kFood + "/Price/Value")->audio->is_playing());
    server->on("rpcBuyFood", Reply::text("true"));
    // Counted before the purchase, because the reload it triggers may be sent while the purchase
    // is still being awaited.
    const int lots = server->count("rpcGetFoodLot");
    await("rpcBuyFood", [&] { ASSERT_TRUE(click("BuyFood")); });
    EXPECT_TRUE(find(kFood + "/Price/Value")->audio->is_playing()) << "a purchase rings the price";
    ASSERT_TRUE(step_until([&] { return server->count("rpcGetFoodLot") > lots; }));
    step(3);
    EXPECT_EQ(server->last("rpcGetFoodLot")->payload, "0");
    // The refusal had left the price red; the reloaded lot restores it.
    EXPECT_EQ(color(kFood + "/Price/Value"), normal);
}

TEST_F(Shop, TheClothLotTakesItsPictureByTagAndShowsTheEmptyViewWithoutABalanceCall) {
    start_game();
    step_until([&] { return server->count("rpcGetClothLot") >= 1 && text(kCloth + "/Lot/Price/Value") == "40"; });
    EXPECT_EQ(text(kCloth + "/Lot/Bonus/Value"), "+1 Stamina");
    const engine::Color normal = color(kCloth + "/Lot/Price/Value");
    EXPECT_NE(normal, kRed);  // 40 < 100 coins
    // The tag match is case-sensitive: Tail takes the picture from TailIcons, while tail falls to
    // SoftCloth, as Shoes does.
    struct Case {
        const char* reply;
        const char* sprite;
    } cases[] = {
        {R"({"Name":"Tail2","Tag":"Tail","Price":"60","Bonus":"+2 Agility"})", "Cloth/TailIcons/Tail2"},
        {R"({"Name":"Tail2","Tag":"tail","Price":60,"Bonus":"+2 Agility"})", "Cloth/SoftCloth/Tail2"},
        {R"({"Name":"Shoes1","Tag":"Shoes","Price":"45","Bonus":""})", "Cloth/SoftCloth/Shoes1"},
    };
    for (const auto& c : cases) {
        server->on("rpcGetClothLot", Reply::text(c.reply));
        ASSERT_TRUE(click("OpenShop"));
        ASSERT_TRUE(click("OnSwitchShopNex"));
        // The arrow first sends rpcSwitchClothLot and then fetches the lot, so waiting for the
        // fetch covers both calls.
        await("rpcGetClothLot", [&] { ASSERT_TRUE(click("NextClothInShop")); });
        EXPECT_EQ(server->last("rpcSwitchClothLot")->payload, "1");
        EXPECT_EQ(find(kCloth + "/Lot/Cloth")->image->sprite, engine::scene::load_sprite(c.sprite)) << c.reply;
        // Goes back to the food panel, so that the single step forward in the next pass lands on
        // cloth again.
        click("OnSwitchShopPrev");
    }
    EXPECT_EQ(world().pool<rooms::ClothInShopComponent>().get(world().filter<Include<rooms::ClothInShopComponent>>()[0]).Name,
              "Shoes1");

    // The coins polling stops on a call that never answers, so any later balance call is the lot's.
    server->on("rpcGetSoftValuta", Reply::hang());
    run_for(0.5);
    const int balances = server->count("rpcGetSoftValuta");
    // The reply is a JSON string with its quotes, not an object with empty fields.
    server->on("rpcGetClothLot", Reply::text("\"empty\""));
    ASSERT_TRUE(click("OnSwitchShopNex"));
    await("rpcGetClothLot", [&] { ASSERT_TRUE(click("PreviousClothInShop")); });
    EXPECT_EQ(server->last("rpcSwitchClothLot")->payload, "-1");
    EXPECT_TRUE(find(kCloth + "/NoLots")->active_self());
    EXPECT_FALSE(find(kCloth + "/Lot")->active_self());
    // An unchanged count shows that an empty lot asks for no coins; there is no price to colour.
    EXPECT_EQ(server->count("rpcGetSoftValuta"), balances);
}

TEST_F(Shop, ARefusedClothPurchaseTurnsThePriceRedAndAnAcceptedOneReloadsTheLot) {
    start_game();
    ASSERT_TRUE(step_until([&] { return text(kCloth + "/Lot/Price/Value") == "40"; }));
    ASSERT_TRUE(click("OpenShop"));
    ASSERT_TRUE(click("OnSwitchShopNex"));
    const int loads = server->count("rpcGetClothLot");
    server->on("rpcBuyCloth", Reply::text("false"));
    await("rpcBuyCloth", [&] { ASSERT_TRUE(click("BuyClothInShop")); });
    // Gives an unwanted reload time to appear before the call count is compared.
    step(3);
    EXPECT_EQ(color(kCloth + "/Lot/Price/Value"), kRed);
    EXPECT_TRUE(find(kCloth + "/Lot")->active_self());
    EXPECT_EQ(server->count("rpcGetClothLot"), loads);
    server->on("rpcBuyCloth", Reply::text("true"));
    server->on("rpcGetClothLot", Reply::text("\"empty\""));
    // Waits for the reload rather than for the purchase, as the empty view depends on the lot that
    // follows it.
    await("rpcGetClothLot", [&] { ASSERT_TRUE(click("BuyClothInShop")); });
    EXPECT_TRUE(find(kCloth + "/NoLots")->active_self());
}

TEST_F(Shop, BuyingATicketAlwaysShowsTheCountTheServerHolds) {
    start_game();
    ASSERT_TRUE(click("OpenShop"));
    ASSERT_TRUE(click("OnSwitchShopPrev"));  // the ticket counter
    // The refused purchase comes with a count of 0, different from the 4 before it, so a screen
    // that kept or guessed its number would fail.
    for (const char* bought : {"true", "false"}) {
        server->on("rpcBuyTiket", Reply::text(bought));
        server->on("rpcGetTicketCount", Reply::text(std::string(bought) == "true" ? "4" : "0"));
        await("rpcGetTicketCount", [&] { ASSERT_TRUE(click("OnBuyTicket")); });
        const char* count = std::string(bought) == "true" ? "4" : "0";
        EXPECT_EQ(text(kShop + "/TicketPanel/Count/Value"), count) << bought;
        EXPECT_EQ(text("Game/TopBar/Balances/Tickets/Value"), count) << bought;
    }
    const auto ids = server->rpc_ids();
    auto buy = std::find(ids.begin(), ids.end(), "rpcBuyTiket");
    ASSERT_NE(buy, ids.end());
    // The search starts at the purchase, so the ticket count read at startup cannot satisfy it.
    EXPECT_NE(std::find(buy, ids.end(), "rpcGetTicketCount"), ids.end()) << "the count is read after the purchase";
}

}  // namespace
}  // namespace kivo::testing
