// Screen and UI helpers.
#include <gtest/gtest.h>

#include "engine/platform/screen.hpp"
#include "engine/scene/scene.hpp"
#include "engine/ui/event_system.hpp"
#include "engine/ui/layout.hpp"
#include "velmora/tests/support.hpp"
#include "velmora/ui/screen.hpp"

using namespace velmora;
namespace scn = engine::scene;

namespace {
// Sets the global screen size and safe area for one scope. The destructor goes back to a fixed
// 1080x1920 without insets, not to the earlier values, so an inner Screen would not restore an
// outer one.
struct Screen {
    Screen(int w, int h, engine::platform::SafeArea safe = {}) {
        engine::platform::set_screen_size(w, h);
        engine::platform::set_safe_area(safe);
    }
    ~Screen() {
        engine::platform::set_screen_size(1080, 1920);
        engine::platform::set_safe_area({});
    }
};
}  // namespace

// Covers both sides of the target aspect and the boundary itself. Refresh compares with a strict
// "greater than", so 1777x1000 keeps match 0 and scales by width: 1777 / 1080 = 1.645.
TEST(CanvasAdapter, WeightingSwitchesAtTheTargetAspect) {
    struct Case {
        int w, h;
        float match, scale;
    } cases[] = {
        {1080, 1920, 0, 1080.f / 1080},  // 0.5625: fit the width
        {2400, 1080, 1, 1080.f / 1920},  // 2.22 > 1.777: fit the height
        {1777, 1000, 0, 1777.f / 1080},  // exactly at the target: the minimal weighting
    };
    for (auto& c : cases) {
        Screen screen(c.w, c.h);
        scn::Scene s("ui");
        auto& canvas = s.add_root("Canvas");
        canvas.canvas.emplace();
        engine::behaviour::Behaviours host;
        // No frame is run between adding the component and the checks, so the canvas must already
        // be set up when add returns.
        host.add<CanvasAdapter>(canvas);
        EXPECT_EQ(canvas.canvas->match, c.match) << c.w;
        EXPECT_NEAR(canvas.canvas->scale_factor, c.scale, 1e-4) << c.w;
        EXPECT_NEAR(CanvasAdapter::GetScale(c.w, c.h, *canvas.canvas), c.scale, 1e-4);
    }
}

TEST(PinToSafeArea, PinsSidesOrAllEdgesAndFollowsRotations) {
    scn::SceneManager scenes;
    engine::behaviour::Behaviours host(&scenes);
    host.attach();
    auto& s = scenes.add(std::make_unique<scn::Scene>("ui"));
    auto& canvas = s.add_root("Canvas");
    canvas.canvas.emplace();
    // With match 0 the canvas scales by width alone, so at 1080 px wide one pixel is one canvas
    // unit and the expected numbers below can be read as pixels.
    canvas.canvas->match = 0;
    {
        Screen screen(1080, 1920);
        auto& panel = canvas.add_child("Plain");
        auto& pin = host.add<PinToSafeArea>(panel);
        EXPECT_FALSE(pin.Subscribed());  // no insets: nothing to follow
        EXPECT_EQ(panel.rect.size, (engine::Vec2{0, 0}));
    }
    {
        // The insets are left = 80 and right = 0, so the size relative to the stretched anchors is
        // 0 - 80 = -80. With a centred pivot the position is 80 + (-80 * 0.5) = 40.
        Screen screen(1080, 1920, {80, 0, 1000, 1920});  // a left inset of 80 px
        auto& panel = canvas.add_child("Left");
        auto& pin = host.add<PinToSafeArea>(panel);
        EXPECT_TRUE(pin.Subscribed());
        EXPECT_EQ(panel.rect.anchor_min, (engine::Vec2{0, 0}));
        EXPECT_EQ(panel.rect.anchor_max, (engine::Vec2{1, 1}));
        EXPECT_FLOAT_EQ(panel.rect_size().x, 1000);  // 80 off the left side
        EXPECT_FLOAT_EQ(panel.rect_size().y, 1920);
        EXPECT_FLOAT_EQ(panel.position.x, 40);
        // Rotated: the safe area moves to the other side; the pin follows the announcement.
        engine::platform::set_screen_size(1920, 1080);
        engine::platform::set_safe_area({0, 0, 1800, 1080});
        // The update lets the observer see the new screen and announce it, which calls
        // ApplyLandscapeSafeArea again. Now right = -(1920 - 1800) = -120 px, or -67.5 units, and
        // half of that is the expected -33.75.
        host.update(0.016, 0.016);
        EXPECT_FLOAT_EQ(panel.position.x, -120 * (1080.f / 1920) / 2);  // 120 px at 1920 px per 1080 units
        host.destroy_now(panel);
        EXPECT_FALSE(pin.Subscribed());
    }
    {
        Screen screen(1080, 1920, {0, 100, 1080, 1720});  // a notch of 100 px, 100 px at the bottom
        auto& panel = canvas.add_child("Portrait");
        // The batch holds back awake until the lambda returns. Without it awake would run inside
        // add, before orientationType is set, and the landscape branch would be taken.
        auto& pin = [&]() -> PinToSafeArea& {
            engine::behaviour::Behaviours::Batch b(host);
            auto& p = host.add<PinToSafeArea>(panel);
            p.orientationType = PinToSafeArea::OrientationType::Portrait;
            return p;
        }();
        // The portrait branch does not subscribe, even with insets present.
        EXPECT_FALSE(pin.Subscribed());
        // Bottom is 1920 - (100 + 1720) = 100 and top is 100, so the height is 1920 - 200 = 1720.
        // Equal insets leave the centre at 0.
        EXPECT_FLOAT_EQ(panel.rect_size().y, 1720);
        EXPECT_FLOAT_EQ(panel.position.y, 0);  // 100 off the top and 100 off the bottom
    }
    // Setting the value in the constructor puts it in place before awake, whose switch sends 7 to
    // the throwing default case. The exception has to travel out through add.
    struct BadPin : PinToSafeArea {
        BadPin() { orientationType = static_cast<OrientationType>(7); }
    };
    EXPECT_THROW(host.add<BadPin>(canvas.add_child("Bad")), std::out_of_range);
}

// Each step updates twice: the first update must announce the change and the second must stay
// silent.
TEST(DeviceOrientationObserver, AnnouncesEachChangeOnce) {
    scn::SceneManager scenes;
    engine::behaviour::Behaviours host(&scenes);
    Screen screen(1080, 1920);
    auto& observer = DeviceOrientationObserver::Instance();
    std::vector<DeviceOrientation> to;
    int changes = 0;
    observer.OnDeviceOrientationChange += Action<>([&] { ++changes; });
    observer.OnDeviceOrientationChangeTo += Action<DeviceOrientation>([&](DeviceOrientation o) { to.push_back(o); });
    host.update(0.016, 0.016);  // from unknown to portrait
    host.update(0.016, 0.016);
    EXPECT_EQ(changes, 1);
    engine::platform::set_screen_size(1920, 1080);  // the window turned
    host.update(0.016, 0.016);
    host.update(0.016, 0.016);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(to, (std::vector<DeviceOrientation>{DeviceOrientation::Portrait, DeviceOrientation::Landscape}));
    // Left becomes 60 and right -(1920 - 1860) = -60 while the orientation stays Landscape. Both
    // edges moved, yet one announcement is expected, carrying the unchanged orientation.
    engine::platform::set_safe_area({60, 0, 1800, 1080});  // only the safe area moved
    host.update(0.016, 0.016);
    host.update(0.016, 0.016);
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(to.back(), DeviceOrientation::Landscape);
}

TEST(UiHelpers, CounterPointerPositionsAxesAndMasks) {
    scn::Scene s("ui");
    engine::behaviour::Behaviours host;
    auto& label = s.add_root("Label");
    label.text.emplace();
    Event<std::int32_t> changed;
    int source = 5;
    {
        auto& counter = host.add<TextCounter>(label);
        // FirstRefresh shows its value at once, so "2" is expected with no frame run.
        counter.FirstRefresh(2);
        EXPECT_EQ(label.text->content, "2");
        counter.Initialize([&] { return source; }, changed);
        // Initialize started an animation from 2 to 5. Sixty frames make one second, which must
        // cover the counter's whole duration.
        for (int i = 0; i < 60; ++i) host.update(1.0 / 60, 1.0 / 60);
        EXPECT_EQ(label.text->content, "5");
        changed(40);
        // A tenth of a second must leave the count strictly between 5 and 40, so this check also
        // needs a duration well above 0.1 s.
        host.update(0.1, 0.1);
        EXPECT_GT(counter.Shown(), 5);
        EXPECT_LT(counter.Shown(), 40);
        for (int i = 0; i < 60; ++i) host.update(1.0 / 60, 1.0 / 60);
        EXPECT_EQ(label.text->content, "40");
        // Destroys the component but not the label, so the label's text can still be checked after
        // the next event.
        counter.destroy();
        host.update(0.016, 0.016);
    }
    changed(99);  // destroyed: ignored
    EXPECT_EQ(label.text->content, "40");

    engine::ui::Layout layout;
    engine::ui::EventSystem events(layout);
    UiHelper::SetContext(&layout, &events);
    auto& canvas = s.add_root("Canvas");
    canvas.canvas.emplace();
    auto& button = canvas.add_child("Button");
    button.image.emplace();
    scn::Scene* list[] = {&s};
    // The layout is computed before the pointer is queried; the button then covers the screen's
    // centre but not the corner at (10, 10).
    layout.update(list, {1080, 1920});
    events.pointer_move(-1, {10, 10});
    EXPECT_FALSE(UiHelper::IsOnUI());
    events.pointer_move(-1, {540, 960});
    EXPECT_TRUE(UiHelper::IsOnUI());
    EXPECT_EQ(UiHelper::RaycastMouse().front(), &button);
    // The layout and event system are locals of this test, so the static pointers to them are
    // cleared before they go out of scope.
    UiHelper::SetContext(nullptr, nullptr);

    scn::Camera cam;
    EXPECT_EQ(PositionOfUiAboveObject::GetAnchoredPosition(cam, {1080, 1920}, {1080, 1920}, {0, 0, 0}), (engine::Vec2{0, 0}));
    // A point 4.8 units up lands 480 px from the top of the 1920 px screen. Measured upwards that
    // is 1 - 480 / 1920 = 0.75, and 0.75 * 1920 - 960 = 480.
    const engine::Vec2 up = PositionOfUiAboveObject::GetAnchoredPosition(cam, {1080, 1920}, {1080, 1920}, {0, 4.8f, 0});
    EXPECT_NEAR(up.y, 480, 1e-3);

    auto& parent = s.add_root("Parent");
    parent.position = {1, 2, 3};
    auto& child = parent.add_child("Child");
    child.position = {1, 1, 1};
    EXPECT_FLOAT_EQ(TransformExtensions::X(child), 2);
    // Y writes the world value: the parent sits at y = 2, so world 10 is stored as local 8 and x
    // must stay as it was. LocalZ writes the stored value, so 7 under a parent at z = 3 reads as
    // world 10.
    TransformExtensions::Y(child, 10);
    EXPECT_FLOAT_EQ(child.position.y, 8);
    EXPECT_FLOAT_EQ(child.position.x, 1);
    TransformExtensions::LocalZ(child, 7);
    EXPECT_FLOAT_EQ(TransformExtensions::Z(child), 10);

    struct Case {
        int layer;
        std::int32_t mask;
        bool within;
    } cases[] = {{1, 0b10, true}, {33, 0b10, true}, {0, 0b10, false}, {31, INT32_MIN, true}, {-1, INT32_MIN, true}};
    // Layer numbers are expected to wrap modulo 32: 33 selects bit 1 and -1 selects bit 31, the
    // one bit set in INT32_MIN. The two methods take layer and mask in opposite order.
    for (auto& c : cases) {
        EXPECT_EQ(LayerMaskExtensions::WithinMask(c.layer, c.mask), c.within) << c.layer;
        EXPECT_EQ(LayerMaskExtensions::LayerMaskContains(c.mask, c.layer), c.within);
    }
}
