// The closet: the outfit loading at start, one call per arrow press, the category selection,
// the NFT look's trait rules on the pet's layers, and a failed switch that clears itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/rooms/closet_components.hpp"
#include "engine/scene/sprite.hpp"
#include "tests/support/game_fixture.hpp"

namespace kivo::testing {
namespace {

// The tests script one RPC, rpcChangeClothInCloset, click objects by name, and then compare either
// the payloads the server recorded or the sprites on the figure's layers. Loading the outfit at
// start goes through the same RPC as the arrows, so a test that counts arrow calls must drop the
// start-up calls first; open_closet does that.
class Closet : public GameFixture {
protected:
    // Keeps the order of the server's log, so comparing the result with a list checks the number,
    // content and order of the requests at once.
    std::vector<std::string> cloth_payloads() {
        std::vector<std::string> out;
        for (const auto& c : server->calls)
            if (c.id == "rpcChangeClothInCloset") out.push_back(c.payload);
        return out;
    }
    // Gives null for a missing object as well as for one without an image, so a comparison with a
    // real sprite fails instead of crashing. shown() has no such guard and needs a name that
    // exists.
    const engine::scene::Sprite* layer(const char* name) {
        const auto* o = find(std::string("Game/ClosetPanel/Card/Figure/") + name);
        return o && o->image ? o->image->sprite : nullptr;
    }
    bool shown(const char* name) { return find(std::string("Game/ClosetPanel/Card/Figure/") + name)->active_self(); }
    // Sprites are compared by pointer, which relies on load_sprite giving the same object for the
    // same path.
    static const engine::scene::Sprite* sprite(const std::string& path) { return engine::scene::load_sprite(path); }
    void open_closet() {
        // A failed ASSERT leaves only this helper; the calling test runs on, with the log not
        // cleared.
        ASSERT_TRUE(click("OnOpenCloset"));
        step(3);
        server->calls.clear();
    }
};

// Takes the inside of the JSON array: trait objects joined by commas, without the brackets.
std::string nft(const std::string& attributes) {
    return R"({"id":"7","name":"Kivo #7","image":"i","power":"3","scan_url":"u","attributes":[)" + attributes + "]}";
}

TEST_F(Closet, StartUpLoadsTheWholeOutfitInOrderThenShowsThePet) {
    server->on("rpcChangeClothInCloset", Reply::fn([](const std::string& p) {
        return p.find("TShirt") != std::string::npos ? std::string("null") : std::string("\"Gloves1\"");
    }).after(2));
    start_game();
    EXPECT_FALSE(find("Game/LivingRoom/Kivo")->active_self());
    // The replies are delayed, so the pet is first seen hidden above and then awaited, without a
    // fixed time for the six requests.
    ASSERT_TRUE(step_until([&] { return find("Game/LivingRoom/Kivo")->active_self(); }));
    const std::vector<std::string> want{
        R"({"Type":"TShirt","Direction":0})", R"({"Type":"Gloves","Direction":0})",
        R"({"Type":"Shoes","Direction":0})",  R"({"Type":"TShirt","Direction":0})",
        R"({"Type":"Pants","Direction":0})",  R"({"Type":"Tail","Direction":0})"};
    // The selected category ("TShirt") first, then all five; gloves, shoes, pants and tail wear Gloves1.
    EXPECT_EQ(cloth_payloads(), (std::vector<std::string>{want[0], want[1], want[2], want[3], want[4], want[5]}));
    EXPECT_EQ(layer("Gloves"), sprite("Cloth/SoftCloth/Gloves1"));
    // The living room's pet wears the same.
    EXPECT_EQ(find("Game/LivingRoom/Kivo/Gloves")->image->sprite, sprite("Cloth/SoftCloth/Gloves1"));
}

TEST_F(Closet, OneCallPerArrowAndOnlyTheSelectedCategory) {
    // The delay keeps the first request open while the second click arrives; with an instant reply
    // the test could not tell a blocked arrow from a free one.
    server->on("rpcChangeClothInCloset", Reply::text("null").after(5));
    start_game();
    run_for(1);
    open_closet();
    ASSERT_TRUE(click("ClothSwitchRight"));
    ASSERT_TRUE(click("ClothSwitchRight"));  // while the first is in flight: nothing
    run_for(0.5);
    EXPECT_EQ(cloth_payloads(), std::vector<std::string>{R"({"Type":"TShirt","Direction":1})"});

    server->calls.clear();
    ASSERT_TRUE(click("SelectShoes"));
    ASSERT_TRUE(click("ClothSwitchLeft"));
    run_for(0.5);
    // The left arrow sends -1, the right one 1, and the load at start 0.
    EXPECT_EQ(cloth_payloads(), std::vector<std::string>{R"({"Type":"Shoes","Direction":-1})"});
    EXPECT_TRUE(find("Game/ClosetPanel/Card/SelectShoes/Selected")->active_self());
    EXPECT_FALSE(find("Game/ClosetPanel/Card/SelectShirt/Selected")->active_self());

    // A soft item without a sprite (taking it off) empties and hides the layer.
    server->on("rpcChangeClothInCloset", Reply::text("\"none\""));
    // Shoes are still selected from the click above, so this reply lands on the shoes layer.
    ASSERT_TRUE(click("ClothSwitchRight"));
    run_for(0.2);
    EXPECT_FALSE(shown("Shoes"));
}

TEST_F(Closet, NftTraitsFollowTheirRules) {
    server->on("rpcChangeClothInCloset", Reply::text("null"));
    start_game();
    run_for(1);
    open_closet();
    // Read before the first case, as the reference for the case whose jacket has no sprite.
    const auto* jacket_before = layer("Jacket");
    struct Case {
        std::string reply;
        std::function<void()> check;
    };
    // The cases run in this order on one game and build on each other. The Ember body of the first
    // is what the fourth, fifth and sixth still expect, and the calm_empty face of the second is
    // what the last expects; moving a case breaks the later ones.
    const Case cases[] = {
        {nft(R"({"power":"1","value":"Ember","trait_type":"body"},{"power":"1","value":"happy","trait_type":"emotion"})"),
         [&] {
             EXPECT_EQ(layer("Body"), sprite("Cloth/Nft/body/Ember"));
             // One body trait dresses three layers: hands and tail take the same value from their
             // own folders. The face joins both traits, so happy on Ember gives happy_Ember.
             EXPECT_EQ(layer("Hands"), sprite("Cloth/Nft/hands/Ember"));
             EXPECT_EQ(layer("Tail"), sprite("Cloth/Nft/tail/Ember"));
             EXPECT_EQ(layer("NftEmotion"), sprite("Cloth/Nft/emotion/happy_Ember"));
         }},
        {nft(R"({"power":"1","value":"calm","trait_type":"emotion"})"),  // no body: the "empty" face
         [&] { EXPECT_EQ(layer("NftEmotion"), sprite("Cloth/Nft/emotion/calm_empty")); }},
        {nft(R"({"power":"1","value":"Ember","trait_type":"hat"})"), [&] { EXPECT_TRUE(shown("Hat")); }},
        {nft(R"({"power":"1","value":"NoSuchHat","trait_type":"hat"},{"power":"1","value":"NoSuchJacket","trait_type":"jacket"})"),
         [&] {
             EXPECT_FALSE(shown("Hat"));                 // a missing hat hides its layer
             EXPECT_EQ(layer("Jacket"), jacket_before);  // a missing jacket keeps the old one
             EXPECT_EQ(layer("Body"), sprite("Cloth/Nft/body/Ember"));
         }},
        {nft(""), [&] { EXPECT_EQ(layer("Body"), sprite("Cloth/Nft/body/Ember")); }},  // empty attributes
        {"null", [&] { EXPECT_EQ(layer("Body"), sprite("Cloth/Nft/body/Ember")); }},
        {"\"null\"", [&] { EXPECT_EQ(layer("NftEmotion"), sprite("Cloth/Nft/emotion/calm_empty")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        server->on("rpcChangeClothInCloset", Reply::text(c.reply));
        ASSERT_TRUE(click("ClothSwitchRight"));
        run_for(0.2);
        c.check();
    }
}

TEST_F(Closet, AFailedSwitchLetsTheArrowsWorkAgainAndStillShowsThePet) {
    server->on("rpcChangeClothInCloset", Reply::fail(500, 13, "boom"));
    start_game();
    run_for(1);
    EXPECT_TRUE(find("Game/LivingRoom/Kivo")->active_self());  // the start-up load failed
    open_closet();
    ASSERT_TRUE(click("ClothSwitchRight"));
    run_for(0.3);
    ASSERT_TRUE(click("ClothSwitchRight"));
    run_for(0.3);
    // open_closet dropped the start-up calls, so these are the two presses. If the failed first
    // one still held the arrows, the second would send nothing and the count would be 1.
    EXPECT_EQ(cloth_payloads().size(), 2u);
}

TEST_F(Closet, ClosingOpenAndClosed) {
    start_game();
    run_for(1);
    // Held by reference, so each size() below reads the present state; the pool must hold one
    // entry while the panel shows and none otherwise.
    auto& opened = world().pool<rooms::ClosetOpenedComponent>();
    ASSERT_TRUE(click("OpenCafe"));  // the bar raises "OnCloseCloset" with the closet closed: nothing
    EXPECT_FALSE(find("Game/ClosetPanel")->active_self());
    EXPECT_EQ(opened.size(), 0u);
    ASSERT_TRUE(click("OnOpenCloset"));
    EXPECT_TRUE(find("Game/ClosetPanel")->active_self());
    EXPECT_EQ(opened.size(), 1u);
    ASSERT_TRUE(click("OpenLivingRoom"));  // open: the panel hides
    EXPECT_FALSE(find("Game/ClosetPanel")->active_self());
    EXPECT_EQ(opened.size(), 0u);
    ASSERT_TRUE(click("OnOpenCloset"));
    ASSERT_TRUE(click("CloseCloset"));  // the panel's own close button
    EXPECT_FALSE(find("Game/ClosetPanel")->active_self());
    EXPECT_EQ(opened.size(), 0u);
}

}  // namespace
}  // namespace kivo::testing
