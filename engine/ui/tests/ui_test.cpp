/*
 * Tests the layout, the event system and the bridge to the entity world on small scenes parsed
 * from JSON or built by hand. The Fixture tests share one button scene, laid out once in SetUp; a
 * tap goes through control lookup and emission and ends as a line in the Recorder's log. The
 * remaining tests build their own scenes and check navigation rules, grid cells, canvas scaling
 * and the camera mapping. Layout results are a snapshot, so a test that changes the scene must
 * call update() again to see the effect in screen positions.
 */
#include <gtest/gtest.h>

#include "engine/ecs/events.hpp"
#include "engine/ui/ecs_bridge.hpp"
#include "engine/ui/event_system.hpp"
#include "engine/ui/layout.hpp"

using namespace engine;
using namespace engine::scene;
using namespace engine::ui;

namespace {

// A 540x960 screen shows the 1080x1920 canvas at half size: canvas (x, y) is screen
// (270 + x/2, 480 - y/2).
Vec2 screen_of(Vec2 canvas) { return {270 + canvas.x / 2, 480 - canvas.y / 2}; }

// Positions count from the canvas centre with y up, and later siblings lie on top of earlier ones.
// A widget given as a plain string reports clicks only, while FrontButton asks for press and
// release too.
const char* kButtons = R"({"objects": [{"name": "Canvas", "canvas": {}, "children": [
  {"name": "Back", "rect": {"size": [600, 600]}, "image": {}, "widget": "BackButton"},
  {"name": "Front", "rect": {"size": [200, 200]}, "image": {}, "button": {}, "widget": {"name": "FrontButton", "events": ["click", "press", "release"]},
   "children": [{"name": "Label", "rect": {"size": [180, 80]}, "text": {"text": "Go"}}]},
  {"name": "Disabled", "position": [250, 0], "rect": {"size": [100, 100]}, "image": {}, "button": {"interactable": false}, "widget": "DisabledButton"},
  {"name": "Ghost", "position": [-250, 0], "rect": {"size": [100, 100]}, "image": {"raycast": false}, "widget": "GhostButton"},
  {"name": "Hidden", "active": false, "rect": {"size": [1000, 1000]}, "image": {}, "widget": "HiddenButton"},
  {"name": "Pass", "canvasGroup": {"blocksRaycasts": false}, "children": [
    {"name": "Over", "position": [0, 250], "rect": {"size": [100, 100]}, "image": {}, "widget": "PassButton"}]},
  {"name": "Toggle", "position": [0, -400], "rect": {"size": [100, 100]}, "image": {}, "toggle": {"graphic": "Check"},
   "widget": "SoundToggle", "children": [{"name": "Check", "active": false, "image": {}}]},
  {"name": "Field", "position": [0, -700], "rect": {"size": [400, 100]}, "image": {}, "input": {"limit": 8}}
]}]})";

// Writes events as "kind:widget:object", which lets a test compare kinds, names, senders and order
// in one step. The sink captures this, so the recorder must stay in place while the sink is in
// use.
struct Recorder {
    std::vector<std::string> log;
    WidgetSink sink() {
        return [this](const WidgetEvent& e) {
            const char* k = e.kind == EventKind::Click ? "click" : e.kind == EventKind::Press ? "press" : "release";
            log.push_back(std::string(k) + ":" + std::string(e.widget) + ":" + e.sender->name());
        };
    }
};

struct Fixture : ::testing::Test {
    std::unique_ptr<Scene> scene = Scene::parse("buttons", kButtons);
    Layout layout;
    // Keeps the layout's address, so layout is declared before it.
    EventSystem events{layout};
    Recorder rec;
    void SetUp() override {
        Scene* s = scene.get();
        // A span over one local pointer is enough, as update() walks the list during the call and
        // does not store it.
        layout.update(std::span<Scene* const>(&s, 1), {540, 960});
        events.set_sink(rec.sink());
    }
    // Press and release fall within one layout, so the shrinking of a held button does not affect
    // where the release hits.
    void tap(Vec2 canvas, int id = -1) {
        events.pointer_down(id, screen_of(canvas));
        events.pointer_up(id, screen_of(canvas));
    }
};

TEST_F(Fixture, ClickGoesToTheTopmostWidget) {
    tap({0, 0});  // Front's label is no target: the click goes to Front, not Back beneath
    EXPECT_EQ(rec.log, (std::vector<std::string>{"press:FrontButton:Front", "release:FrontButton:Front", "click:FrontButton:Front"}));
    rec.log.clear();
    // Front reaches up to y = 100 and Back to y = 300, so 200 lies on Back alone; the object Over
    // also touches this height but its group lets clicks through.
    tap({0, 200});  // only Back there
    EXPECT_EQ(rec.log, std::vector<std::string>{"click:BackButton:Back"});
}

TEST_F(Fixture, DisabledOrNonReceivingButtonsEmitNothing) {
    // The last point, (0, 450), is outside Back, whose edge is at 300, but inside the 1000x1000
    // Hidden object; a hit there would mean that inactive objects are laid out.
    struct Case {
        Vec2 at;
        std::vector<std::string> expect;
    } cases[] = {
        {{250, 0}, {}},                          // not interactable: blocks Back, emits nothing
        {{-250, 0}, {"click:BackButton:Back"}},  // raycast off: the click passes through
        {{0, 250}, {"click:BackButton:Back"}},   // canvas group lets clicks through
        {{0, 450}, {}},                          // inactive object is not there
    };
    // The log is cleared for each case, as the fixture is shared by the whole loop.
    for (auto& c : cases) {
        rec.log.clear();
        tap(c.at);
        EXPECT_EQ(rec.log, c.expect) << c.at.x << "," << c.at.y;
    }
}

TEST_F(Fixture, PressAndReleaseOnDifferentWidgetsIsNoClick) {
    events.pointer_down(0, screen_of({0, 0}));
    Object* front = scene->find("Canvas/Front");
    EXPECT_TRUE(front->button->pressed);
    Scene* s = scene.get();
    // The pressed state changes the transform only when the layout is rebuilt.
    layout.update(std::span<Scene* const>(&s, 1), {540, 960});
    // The local corner (100, 100) becomes 95 canvas units, or 47.5 pixels at half scale, which
    // gives (317.5, 432.5) on screen.
    Vec2 corner = front->layout.to_screen.apply({100, 100});  // drawn at 0.95 while held
    EXPECT_NEAR(corner.x, 270 + 0.95f * 50, 1e-3);
    EXPECT_NEAR(corner.y, 480 - 0.95f * 50, 1e-3);
    // Lands on Back: Front still gets its Release because it was the pressed control, but neither
    // of the two gets a Click.
    events.pointer_up(0, screen_of({0, 250}));
    EXPECT_FALSE(scene->find("Canvas/Front")->button->pressed);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"press:FrontButton:Front", "release:FrontButton:Front"}));
    ASSERT_TRUE(events.primary_release());
    EXPECT_EQ(*events.primary_release(), screen_of({0, 250}));
    // A release is remembered until the next begin_frame().
    events.begin_frame();
    EXPECT_FALSE(events.primary_release());
    events.pointer_down(3, screen_of({0, 200}));
    events.pointer_up(3, screen_of({0, 200}));
    EXPECT_FALSE(events.primary_release());  // a second finger is not the primary pointer
}

TEST_F(Fixture, ToggleFlipsAndInputTakesFocusAndText) {
    tap({0, -400});
    Object* t = scene->find("Canvas/Toggle");
    EXPECT_TRUE(t->toggle->is_on);
    // The Check child starts inactive; as the toggle's graphic it must follow the state.
    EXPECT_TRUE(t->find("Check")->active_self());
    EXPECT_EQ(rec.log, std::vector<std::string>{"click:SoundToggle:Toggle"});
    tap({0, -700});
    Object* f = scene->find("Canvas/Field");
    EXPECT_EQ(events.focused(), f);
    events.text_input("ref-");
    // The limit is 8 characters: four are typed, so the first four of the eight pasted ones fit.
    events.paste("ABCDEFGH");
    EXPECT_EQ(f->input->text, "ref-ABCD");
    tap({0, 200});  // tapping elsewhere ends typing
    EXPECT_FALSE(f->input->focused);
    // With no focused field the text is dropped, so the content stays as it was.
    events.text_input("x");
    EXPECT_EQ(f->input->text, "ref-ABCD");
}

TEST_F(Fixture, EventsBecomeEntitiesOfTheWorld) {
    ecs::World world;
    // Replaces the recorder's sink, so this test counts entities instead of log lines.
    events.set_sink(widget_events_to(world));
    tap({0, 0});
    // The filter sees the Click alone, while the entity count below also covers Press and Release.
    auto& clicks = world.filter<ecs::Include<ecs::ClickEvent>>();
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(world.entity_count(), 3u);  // press, release, click
}

TEST_F(Fixture, GoneObjectsAreNeverHit) {
    Object* front = scene->find("Canvas/Front");
    // Leaves a pointer to Front in the pressed state across its destruction.
    events.pointer_down(-1, screen_of({0, 0}));
    front->destroy();
    scene->update(0.016f);  // detached now, freed at the next collection
    // Front is still listed in the layout but reports destroyed(), so neither Release nor Click
    // follows.
    events.pointer_up(-1, screen_of({0, 0}));
    // The hit test skips the destroyed target and goes on to the one beneath, without a new
    // layout.
    EXPECT_EQ(layout.hit_test(screen_of({0, 0})), scene->find("Canvas/Back"));
    EXPECT_EQ(rec.log, std::vector<std::string>{"press:FrontButton:Front"});
    // Tearing the scene down changes the global generation, which the layout compares with the one
    // it was built for.
    scene.reset();  // the layout still describes the dead scene
    EXPECT_TRUE(layout.stale());
    EXPECT_EQ(layout.hit_test(screen_of({0, 200})), nullptr);
    EXPECT_TRUE(layout.ui_items().empty());
    // Nothing is found on a stale layout, so the log keeps just the earlier press.
    tap({0, 200});
    EXPECT_EQ(rec.log.size(), 1u);
}

TEST(Navigation, RaisedClicksFollowTheSendersOwnAndItsRules) {
    // A room button that hides itself on the way: the raised names still go out, after the
    // sender's own click, in rule order, marked as raised.
    auto scene = Scene::parse("nav", R"({"objects": [{"name": "Canvas", "canvas": {}, "children": [
      {"name": "Go", "rect": {"size": [200, 200]}, "image": {}, "widget": "OpenCafe"},
      {"name": "Cafe", "active": false}]}],
      "navigation": [{"widget": "OpenCafe", "show": "Canvas/Cafe", "hide": "Canvas/Go", "raise": ["UpdateCafe", "LeaveTemple"]},
                     {"widget": "OpenCafe", "raise": "CloseCloset"}]})");
    Layout layout;
    EventSystem events{layout};
    std::vector<std::string> log;
    events.set_sink([&](const WidgetEvent& e) {
        // The plus sign marks raised clicks, so the expected list checks the flag along with the
        // order.
        if (e.kind == EventKind::Click) log.push_back(std::string(e.widget) + (e.raised ? "+" : ""));
    });
    Scene* s = scene.get();
    layout.update(std::span<Scene* const>(&s, 1), {540, 960});
    // The tap aims at the centre of Go, which must be visible at that moment; its own rule hides
    // it afterwards.
    ASSERT_TRUE(events.click(*scene->find("Canvas/Go")));
    EXPECT_EQ(log, (std::vector<std::string>{"OpenCafe", "UpdateCafe+", "LeaveTemple+", "CloseCloset+"}));
    EXPECT_TRUE(scene->find("Canvas/Cafe")->active_self());

    // Refused while parsing: an empty name in the list, a rule that raises its own widget, and a
    // number in place of a name.
    for (const char* bad : {R"("raise": [""])", R"("raise": "W")", R"("raise": 3)"}) {
        std::string doc = std::string(R"({"objects": [{"name": "A"}], "navigation": [{"widget": "W", )") + bad + "}]}";
        EXPECT_THROW(Scene::parse("bad", doc), SceneError) << bad;
    }
}

TEST(Layout, GridPlacesActiveChildrenInOrder) {
    auto s = Scene::parse("grid", R"({"templates": {"Card": {"image": {}}},
      "objects": [{"name": "C", "canvas": {}, "children": [
        {"name": "Board", "rect": {"size": [1000, 1000]}, "grid": {"columns": 3, "cellSize": [200, 300], "spacing": [10, 20]},
         "children": [{"template": "Card", "count": 8, "name": "Card"}]}]}]})");
    Object* board = s->find("C/Board");
    // Inactive children take no cell, so seven of the eight cards are placed.
    board->child(1)->set_active(false);  // skipped: the others close up
    Scene* sp = s.get();
    Layout layout;
    layout.update(std::span<Scene* const>(&sp, 1), {1080, 1920});
    // 7 active cards in 3 columns: 3 rows; block 620 x 940 centred in the 1000 x 1000 board.
    struct Case {
        // Index among the children, hidden one included: child 2 fills cell 1, and child 7 fills
        // cell 6, the first of the third row.
        int child;
        Vec2 centre;
    } cases[] = {
        {0, {-310 + 100, 470 - 150}},
        {2, {-310 + 100 + 210, 470 - 150}},
        {3, {-310 + 100 + 420, 470 - 150}},
        {4, {-310 + 100, 470 - 150 - 320}},
        {7, {-310 + 100, 470 - 150 - 640}},
    };
    for (auto& c : cases) {
        // The canvas scale is 1 on this screen, and the expected centres count from the middle of
        // the board: its block starts at x = -310 and y = 470.
        Vec3 w = board->child(c.child)->world_position();
        EXPECT_NEAR(w.x, c.centre.x, 1e-3) << c.child;
        EXPECT_NEAR(w.y, c.centre.y, 1e-3) << c.child;
        // The grid overwrites the size of a child with the cell size.
        EXPECT_EQ(board->child(c.child)->rect_size(), (Vec2{200, 300}));
    }
}

TEST(Layout, CanvasScalesToTheScreen) {
    struct Case {
        Vec2 screen;
        float match, scale;
    } cases[] = {
        {{540, 960}, 0.5f, 0.5f},
        {{1080, 1920}, 0, 1},
        {{2400, 1080}, 1, 1080.f / 1920},
        {{2400, 1080}, 0, 2400.f / 1080},
        {{1000, 1000}, 0.5f, std::sqrt((1000.f / 1080) * (1000.f / 1920))},
    };
    // In the last case the ratios 0.926 and 0.521 are blended by their geometric mean, about
    // 0.694.
    for (auto& c : cases) EXPECT_NEAR(canvas_scale({1080, 1920}, c.match, c.screen), c.scale, 1e-4);

    Scene s("t");
    Object& cv = s.add_root("Canvas");
    cv.canvas = Canvas{};
    Object& corner = cv.add_child("Corner");
    // Anchor and pivot both at the top right put the object's own corner on the canvas corner,
    // whatever the canvas size.
    corner.rect.anchor_min = corner.rect.anchor_max = {1, 1};
    corner.rect.pivot = {1, 1};
    corner.image = Image{};
    Scene* sp = &s;
    Layout layout;
    layout.update(std::span<Scene* const>(&sp, 1), {800, 1000});  // wider than 9:16
    EXPECT_EQ(layout.hit_test({795, 5}), &corner);  // anchored to the real top-right corner
    // 100 pixels left of the corner is already outside the object, so its size is checked as well
    // as its place.
    EXPECT_EQ(layout.hit_test({700, 5}), nullptr);
    cv.canvas->fit = true;  // the whole 1080 x 1920 stays visible
    layout.update(std::span<Scene* const>(&sp, 1), {2400, 1080});
    // Fit takes the smaller of 2400 / 1080 and 1080 / 1920, which is 0.5625; the canvas then sees
    // 2400 / 0.5625, about 4267 units across.
    EXPECT_NEAR(cv.canvas->scale_factor, 1080.f / 1920, 1e-5);
    EXPECT_NEAR(cv.canvas->size.x, 2400 / (1080.f / 1920), 1e-2);
}

// Checks which side decides the scale and how many canvas units are then visible. For 1536x2048
// the aspect 0.75 exceeds 0.5625, so the height decides: the scale is 2048 / 1920, about 1.067,
// and 1536 / 1.067 gives 1440 units of width.
TEST(Layout, AnAdaptingCanvasFitsPhonesByWidthAndWiderScreensByHeight) {
    struct Case {
        const char* adapt;
        Vec2 screen;
        float scale;
        Vec2 size;  // canvas units seen
    } cases[] = {
        // the defaults switch at 1.777: a portrait phone fits the width, a landscape one the height
        {"{}", {1080, 1920}, 1, {1080, 1920}},
        {"{}", {2400, 1080}, 1080.f / 1920, {4266.67f, 1920}},
        // switching at 9:16: taller phones see more height, tablets more width; nothing is cut
        {R"({"targetAspect": 0.5625})", {1080, 2400}, 1, {1080, 2400}},
        {R"({"targetAspect": 0.5625})", {1080, 2520}, 1, {1080, 2520}},
        {R"({"targetAspect": 0.5625})", {1536, 2048}, 2048.f / 1920, {1440, 1920}},
        {R"({"targetAspect": 0.5625})", {540, 960}, 0.5f, {1080, 1920}},
    };
    for (auto& c : cases) {
        auto s = Scene::parse("adapt", std::string(R"({"objects": [{"name": "C", "canvas": {"adapt": )") + c.adapt + "}}]}");
        Scene* sp = s.get();
        Layout layout;
        layout.update(std::span<Scene* const>(&sp, 1), c.screen);
        // update() writes scale and size back into the scene's canvas, so they are read from
        // there.
        const auto& cv = *s->find("C")->canvas;
        EXPECT_NEAR(cv.scale_factor, c.scale, 1e-4) << c.adapt << " " << c.screen.x << "x" << c.screen.y;
        EXPECT_NEAR(cv.size.x, c.size.x, 0.05f) << c.screen.x << "x" << c.screen.y;
        EXPECT_NEAR(cv.size.y, c.size.y, 0.05f) << c.screen.x << "x" << c.screen.y;
    }
}

TEST(Layout, ScreenToWorldThroughTheCamera) {
    Scene s("t");
    // An off-origin camera shows a missing offset or a wrong sign, which a camera at zero would
    // hide.
    s.camera.position = {1, 2};
    Scene* sp = &s;
    Layout layout;
    layout.update(std::span<Scene* const>(&sp, 1), {540, 960});
    struct Case {
        Vec2 screen;
        Vec3 world;
    } cases[] = {{{270, 480}, {1, 2, 0}}, {{0, 0}, {1 - 5.4f, 2 + 9.6f, 0}}, {{540, 960}, {1 + 5.4f, 2 - 9.6f, 0}}};
    for (auto& c : cases) {
        Vec3 w = layout.screen_to_world(c.screen);
        EXPECT_NEAR(w.x, c.world.x, 1e-4);
        EXPECT_NEAR(w.y, c.world.y, 1e-4);
        // Mapping back must return the starting pixel, so the two directions are checked as
        // inverses.
        Vec2 back = layout.world_to_screen(w);
        EXPECT_NEAR(back.x, c.screen.x, 1e-3);
        EXPECT_NEAR(back.y, c.screen.y, 1e-3);
    }
}

}  // namespace
