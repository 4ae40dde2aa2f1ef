// The room shell: the bottom bar and the living room's play corner move the player between
// the rooms, each click raising the enter and leave names the places' handlers listen to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ecs/events.hpp"
#include "engine/ecs/systems.hpp"
#include "engine/scene/components.hpp"
#include "engine/scene/object.hpp"
#include "tests/support/game_fixture.hpp"

namespace kivo::testing {
namespace {

// Each test starts the game with a probe system in the ECS schedule, clicks widgets by name, and
// then compares the names the probe collected with the rooms whose objects are active. The
// fixture's SetUp comes first, the startup hook is set next, and start_game comes last. One vector
// in the fixture holds the collected names, so a test clears it before the click it wants to
// measure. Room checks compare whole lists, so a second active room fails them as surely as a
// missing one.
const std::vector<std::string> kRooms = {"LivingRoom", "Cafe",    "Shop",   "Closet",
                                         "Temple",     "Bedroom", "Memory", "Training"};

struct ClickProbe final : engine::ecs::System {
    // Not owned: it points at the fixture's vector, which has to outlive the system.
    std::vector<std::string>* seen;
    explicit ClickProbe(std::vector<std::string>* s) : seen(s) {}
    void run(engine::ecs::Systems& s) override {
        auto& names = s.world().pool<engine::ecs::WidgetName>();
        // The filter asks for both components, so the name lookup inside the loop is valid for
        // each entity it visits. Names are appended in visiting order, and the tests compare that
        // order too.
        for (engine::ecs::Entity e : s.world().filter<engine::ecs::Include<engine::ecs::ClickEvent, engine::ecs::WidgetName>>())
            seen->push_back(std::string(names.get(e).value));
    }
};

class Rooms : public GameFixture {
protected:
    std::vector<std::string> clicks;
    void SetUp() override {
        GameFixture::SetUp();
        on_ecs_startup = [this](core::EcsStartup& e) {
            e.set_schedule([this](engine::ecs::Systems& s) { s.emplace<ClickProbe>(&clicks); });
        };
        start_game();
    }
    std::vector<std::string> shown() {
        std::vector<std::string> out;
        // Reads the room's own flag, whatever its parents' state. The result of find is used
        // unchecked, so each listed name must exist under Game.
        for (auto& r : kRooms)
            if (find("Game/" + r)->active_self()) out.push_back(r);
        return out;
    }
    // Unlike the list above, this takes the parents into account: an active widget inside a hidden
    // room counts as not shown.
    bool shown(const char* path) { return find(path)->active_in_hierarchy(); }
};

TEST_F(Rooms, EveryRoomHasItsBackgroundAndAnEmptyContentParent) {
    for (auto& r : kRooms) {
        engine::scene::Object* room = find("Game/" + r);
        ASSERT_NE(room, nullptr) << r;
        ASSERT_NE(room->find("Background"), nullptr) << r;
        EXPECT_NE(room->find("Background")->image->sprite, nullptr) << r;
        EXPECT_NE(room->find("Content"), nullptr) << r;
    }
    EXPECT_EQ(shown(), std::vector<std::string>{"LivingRoom"});
    EXPECT_TRUE(shown("Game/TopBar/Balances/Coins/Value"));
    EXPECT_TRUE(shown("Game/BottomBar"));
}

TEST_F(Rooms, TheBarShowsOneRoomAndRaisesItsEnterAndLeaveNames) {
    struct Case {
        const char* widget;
        const char* room;
        std::vector<std::string> raised;
    };
    // The leave names do not depend on the room being left: going from Cafe to Shop still raises
    // OnDampingFromMedetation and OnCloseCloset. Closet and Temple each omit their own leave name.
    // The cases share one running game, so LivingRoom comes last to make its click a real change
    // of room.
    const std::vector<Case> cases = {
        {"OpenCafe", "Cafe", {"OpenCafe", "UpdateCafe", "OnDampingFromMedetation", "OnCloseCloset"}},
        {"OpenShop", "Shop", {"OpenShop", "UpdateFoodShop", "OnDampingFromMedetation", "OnCloseCloset"}},
        {"OnOpenCloset", "Closet", {"OnOpenCloset", "OnDampingFromMedetation"}},
        {"OnDampingToMedetation", "Temple", {"OnDampingToMedetation", "OnCloseCloset"}},
        {"OpenBedroom", "Bedroom", {"OpenBedroom", "OnDampingFromMedetation", "OnCloseCloset"}},
        {"OpenLivingRoom", "LivingRoom", {"OpenLivingRoom", "OnDampingFromMedetation", "OnCloseCloset"}},
    };
    for (const Case& c : cases) {
        clicks.clear();
        ASSERT_TRUE(click(c.widget)) << c.widget;
        EXPECT_EQ(clicks, c.raised) << c.widget;
        EXPECT_EQ(shown(), std::vector<std::string>{c.room}) << c.widget;
        EXPECT_TRUE(shown("Game/TopBar/Balances")) << c.widget;
        // The bar marks the room the player is in, and only that one.
        for (const char* b : {"Home", "Cafe", "Shop", "Closet", "Temple", "Bedroom"}) {
            // The living room's button is called Home; the other buttons carry their room's name.
            bool mine = std::string(b) == c.room || (std::string(b) == "Home" && std::string(c.room) == "LivingRoom");
            EXPECT_EQ(find(std::string("Game/BottomBar/") + b + "/Selected")->active_self(), mine) << c.widget << " " << b;
        }
    }
}

TEST_F(Rooms, MiniGamesOpenFromThePlayCornerAndTheirBackButtonLeavesThem) {
    for (std::string game : {"Memory", "Training"}) {
        ASSERT_TRUE(click("Open" + game));
        EXPECT_EQ(shown(), std::vector<std::string>{game});
        EXPECT_FALSE(shown("Game/BottomBar"));  // a mini-game is left by its own back button
        // Drops the names raised by opening, so the comparison below sees the back button's single
        // name.
        clicks.clear();
        ASSERT_TRUE(click("OnDampingFrom" + game));
        EXPECT_EQ(clicks, std::vector<std::string>{"OnDampingFrom" + game});
        EXPECT_EQ(shown(), std::vector<std::string>{"LivingRoom"});
        EXPECT_TRUE(shown("Game/BottomBar"));
    }
}

TEST_F(Rooms, ARoomFadesInOverAQuarterSecond) {
    ASSERT_TRUE(click("OpenCafe"));
    auto* group = &*find("Game/Cafe")->canvas_group;
    ASSERT_TRUE(find("Game/Cafe")->canvas_group.has_value());
    EXPECT_LT(group->alpha, 0.5f);
    // 0.3 s is past the 0.25 s fade, so alpha must have settled at exactly 1.
    run_for(0.3);
    EXPECT_FLOAT_EQ(group->alpha, 1.0f);
}

}  // namespace
}  // namespace kivo::testing
