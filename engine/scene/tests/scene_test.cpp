/*
 * Tests scenes, objects, sprites and the scene manager, mostly by parsing a small JSON scene and
 * looking its objects up by path. Conversion tests share the kCards scene, which each test parses
 * afresh, so no state passes between them through it. Tests that need scene files write them to a
 * temporary folder, point the assets root at it and put the old root back at the end. Time moves
 * only when a test calls update() or pumps the scheduler.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/async/async.hpp"
#include "engine/scene/assets.hpp"
#include "engine/scene/convert.hpp"
#include "engine/scene/scene.hpp"
#include "engine/scene/sprite.hpp"

using namespace engine;
using namespace engine::scene;

namespace {

// Gives 37 cards: 36 numbered ones and the inactive Spare. Each carries one conversion list with a
// reference relative to itself, "./Face", and one from the roots, "Canvas/Board", so a resolver
// bound to the wrong object shows up.
const char* kCards = R"({
  "templates": {
    "Card": {"rect": {"size": [150, 200]}, "image": {"color": "#B9A6F2"}, "widget": "OnClickCard",
             "children": [{"name": "Face", "active": false, "image": {}}],
             "convert": [{"converter": "CardComponent",
                          "values": {"Face": {"ref": "./Face"}, "Board": {"ref": "Canvas/Board"}, "Index": 0}}]}
  },
  "objects": [
    {"name": "Canvas", "canvas": {}, "children": [
      {"name": "Board", "grid": {"columns": 6, "cellSize": [160, 210]}, "children": [
        {"template": "Card", "count": 36, "name": "Card"},
        {"template": "Card", "name": "Spare", "active": false}
      ]}
    ]}
  ]
})";

// "count" appends an index from 0, giving Card0 to Card35; without it the name is used as written,
// as for Spare. Keys beside "template" override the template, here "active".
TEST(Scene, TemplatesInstantiateWithSuffixesAndOverrides) {
    auto s = Scene::parse("cards", kCards);
    Object* board = s->find("Canvas/Board");
    ASSERT_NE(board, nullptr);
    ASSERT_EQ(board->child_count(), 37u);
    EXPECT_EQ(board->child(0)->name(), "Card0");
    EXPECT_EQ(board->child(35)->name(), "Card35");
    EXPECT_EQ(board->child(36)->name(), "Spare");
    EXPECT_FALSE(board->child(36)->active_self());
    EXPECT_NE(s->find("Canvas/Board/Card17/Face"), nullptr);
    // find_widgets() counts the inactive Spare, while find_widget() below gives the first active
    // match in tree order.
    EXPECT_EQ(s->find_widgets("OnClickCard").size(), 37u);
    EXPECT_EQ(s->find_widget("OnClickCard"), board->child(0));
    EXPECT_EQ(s->find("Canvas/Board/Card17")->path(), "Canvas/Board/Card17");
}

TEST(Scene, ConversionResolvesReferencesPerInstance) {
    auto s = Scene::parse("cards", kCards);
    int seen = 0;
    s->for_each_conversion([&](Object& o, std::span<const ConvertEntry> entries, const RefResolver& resolve) {
        // An ASSERT in a lambda leaves only that call, before `seen` is raised, so the final count
        // would fail as well.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].converter, "CardComponent");
        const auto& v = *entries[0].values;
        // Every card has a child called Face, so only a lookup that starts at this card gives the
        // right one.
        EXPECT_EQ(resolve(v["Face"]["ref"].get<std::string>()), o.find("Face"));
        EXPECT_EQ(resolve(v["Board"]["ref"].get<std::string>()), s->find("Canvas/Board"));
        if (seen == 0) {
            EXPECT_EQ(resolve("Canvas/Nothing"), nullptr);
        }
        ++seen;
    });
    EXPECT_EQ(seen, 37);  // inactive objects convert too
}

// The defaults differ from what the converter writes: index is authored as 0, so a -1 left over
// would show that the converter did not run.
struct CardRef {
    Object* face = nullptr;
    Object* board = nullptr;
    int index = -1;
};

TEST(Scene, ConvertIntoTheWorldThroughTheRegistry) {
    auto s = Scene::parse("cards", kCards);
    ecs::World world;
    ecs::ConverterRegistry reg;
    reg.add_component<CardRef>("CardComponent", [](CardRef& c, const nlohmann::json& v, const ecs::RefResolver& r) {
        c.face = r(v["Face"]["ref"].get<std::string>());
        c.board = r(v["Board"]["ref"].get<std::string>());
        c.index = v["Index"].get<int>();
    });
    auto made = convert(*s, world, reg);
    ASSERT_EQ(made.size(), 37u);
    // Pairs come in scene order, so the sixth belongs to Card5. The entity is then used to read
    // the component from the world.
    auto& [card, entity] = made[5];
    const CardRef& c = world.pool<CardRef>().get(entity);
    EXPECT_EQ(card->name(), "Card5");
    EXPECT_EQ(c.face, card->find("Face"));
    EXPECT_EQ(c.board, s->find("Canvas/Board"));
    EXPECT_EQ(c.index, 0);

    // An unknown converter is logged; the object's other converters still run.
    auto t = Scene::parse("x", R"({"objects": [{"name": "A", "convert": [{"converter": "Nope"}, {"converter": "M"}]}]})");
    struct M {};
    // The marker must be registered before convert() runs; "Nope" stays unknown on purpose.
    reg.add_marker<M>("M");
    // One entity per list, not per entry: two entries, one of them failing, still make one.
    EXPECT_EQ(t->convert(world, reg), 1u);
}

TEST(Scene, TemplatesInstantiateAtRunTime) {
    auto s = Scene::parse("cards", kCards);
    Object* board = s->find("Canvas/Board");
    // An empty pass marks the 37 authored lists as converted, so the second pass below sees only
    // what instantiate() added.
    s->for_each_conversion([](Object&, std::span<const ConvertEntry>, const RefResolver&) {});
    Object* extra = s->instantiate("Card", *board, "Extra");
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra, board->child(board->child_count() - 1));
    EXPECT_EQ(extra->widget, "OnClickCard");
    EXPECT_NE(extra->find("Face"), nullptr);
    std::vector<Object*> converted;
    s->for_each_conversion([&](Object& o, std::span<const ConvertEntry>, const RefResolver& r) {
        converted.push_back(&o);
        // The reference was authored in the template but has to lead to the new instance's own
        // Face.
        EXPECT_EQ(r("./Face"), o.find("Face"));
    });
    EXPECT_EQ(converted, std::vector<Object*>{extra});
    EXPECT_THROW(s->instantiate("Nope", *board), SceneError);
}

// Both lists run once, so two passes give n = 2. Afterwards A's list is gone while the object A
// remains, and B's list stays, marked as converted.
TEST(Scene, ConvertAndDestroyDropsTheListOnly) {
    auto s = Scene::parse("x", R"({"objects": [
        {"name": "A", "convert": [{"converter": "C"}], "convertAndDestroy": true},
        {"name": "B", "convert": [{"converter": "C"}]}]})");
    int n = 0;
    auto count = [&](Object&, std::span<const ConvertEntry>, const RefResolver&) { ++n; };
    s->for_each_conversion(count);
    s->for_each_conversion(count);  // each list converts once
    EXPECT_EQ(n, 2);
    EXPECT_NE(s->find("A"), nullptr);
    EXPECT_EQ(s->conversions().size(), 1u);
}

// Each case pairs a broken scene with a fragment its message must contain; the rest of the text is
// free to change. The template that contains itself must end in an error instead of endless
// recursion.
TEST(Scene, MalformedFilesGiveClearErrors) {
    struct Case {
        const char* json;
        const char* expect;
    } cases[] = {
        {"{", "not valid JSON"},
        {R"({"objects": [{"name": "A", "imgae": {}}]})", "at A: unknown key \"imgae\""},
        {R"({"objects": [{"name": "A", "children": [{"template": "Nope"}]}]})", "at A: unknown template \"Nope\""},
        {R"({"objects": [{"name": "A", "image": {"color": "red"}}]})", "bad colour"},
        {R"({"objects": [{"name": "A", "image": {"sprite": "No/Such"}}]})", "sprite \"No/Such\" not found"},
        {R"({"objects": [{"name": "A", "image": {"sprite": "../../etc/passwd"}}]})", "not found"},
        {R"({"objects": [{"name": "A"}], "navigation": [{"widget": "W", "show": "B"}]})", "\"B\" not found"},
        {R"({"templates": {"T": {"children": [{"template": "T"}]}}, "objects": [{"template": "T"}]})", "nest too deeply"},
        {R"({"audioGroups": {"MemoryMusic": 1}})", "group \"MemoryMusic\" needs a parent group name"},
        {R"({"audioGroups": ["MemoryMusic"]})", "\"audioGroups\" must be an object"},
    };
    for (auto& c : cases) {
        try {
            Scene::parse("bad", c.json);
            // Reached only if parse() did not throw. It records a failure without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << "no error for " << c.json;
        } catch (const SceneError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(Scene::load("../secrets"), SceneError);
}

// The rule gives "show" as one string and "hide" as an array, so both forms are covered. Game has
// a CanvasGroup and therefore fades in, which the test follows through its alpha.
TEST(Scene, NavigationShowsHidesAndPlaysSound) {
    auto s = Scene::parse("nav", R"({"objects": [{"name": "C", "canvas": {}, "children": [
        {"name": "Menu", "children": [{"name": "Play", "widget": "PlayButton"}]},
        {"name": "Game", "active": false, "canvasGroup": {}}]}],
      "navigation": [{"widget": "PlayButton", "show": "C/Game", "hide": ["C/Menu"], "sound": "Click"}]})");
    std::vector<std::string> sounds;
    s->sound_hook = [&](std::string_view c) { sounds.emplace_back(c); };
    // The sender sits inside the Menu that its own click hides.
    s->handle_click(*s->find("C/Menu/Play"));
    EXPECT_FALSE(s->find("C/Menu")->active_self());
    Object* game = s->find("C/Game");
    EXPECT_TRUE(game->active_self());
    EXPECT_EQ(sounds, std::vector<std::string>{"Click"});
    EXPECT_FLOAT_EQ(game->canvas_group->alpha, 0.0f);  // fades in
    // Half of the 0.25 s fade: 0.125 / 0.25 = 0.5.
    s->update(0.125f);
    EXPECT_NEAR(game->canvas_group->alpha, 0.5f, 1e-4);
    // The total of 0.325 s is past the end, so alpha must stop at 1 and not reach 1.3.
    s->update(0.2f);
    EXPECT_FLOAT_EQ(game->canvas_group->alpha, 1.0f);
}

TEST(Object, WorldPositionFollowsAnchorsAndIsSettable) {
    auto s = Scene::parse("t", R"({"objects": [{"name": "C", "canvas": {}, "children": [
        {"name": "TopLeft", "rect": {"anchor": "top-left", "pivot": [0, 1], "size": [200, 100]},
         "position": [10, -20], "children": [{"name": "Child", "position": [5, 5]}]},
        {"name": "Turned", "rotation": [0, 0, 90], "scale": 2, "children": [{"name": "Kid", "position": [10, 0]}]}]}]})");
    Object* tl = s->find("C/TopLeft");
    // -540 and 960 are the left and top edges of the canvas, whose centre is the origin. The pivot
    // [0, 1] makes the position that of the rect's top-left corner.
    EXPECT_EQ(tl->world_position(), (Vec3{-540 + 10, 960 - 20, 0}));
    Object* child = s->find("C/TopLeft/Child");
    // Child anchored at the parent's centre: parent pivot is its top-left corner.
    EXPECT_EQ(child->world_position(), (Vec3{-530 + 100 + 5, 940 - 50 + 5, 0}));
    // Setting a world position has to be turned back into a local one through the parent; reading
    // it again checks both directions, within float error.
    child->set_world_position({0, 0, 3});
    EXPECT_NEAR(child->world_position().x, 0, 1e-3);
    EXPECT_NEAR(child->world_position().y, 0, 1e-3);
    EXPECT_NEAR(child->world_position().z, 3, 1e-3);
    // The local (10, 0) is scaled by 2 to (20, 0), then turned 90 degrees to (0, 20).
    Vec3 kid = s->find("C/Turned/Kid")->world_position();
    EXPECT_NEAR(kid.x, 0, 1e-3);
    EXPECT_NEAR(kid.y, 20, 1e-3);
    EXPECT_EQ(s->find("C/TopLeft")->rect_size(), (Vec2{200, 100}));
}

TEST(Object, ActiveInHierarchyAndDeferredDestroy) {
    auto s = Scene::parse("t", R"({"objects": [{"name": "A", "children": [{"name": "B", "children": [{"name": "C"}]}]}]})");
    Object* b = s->find("A/B");
    Object* c = s->find("A/B/C");
    // Only B's own flag changes. C keeps its flag and is inactive through its parent.
    b->set_active(false);
    EXPECT_TRUE(c->active_self());
    EXPECT_FALSE(c->active_in_hierarchy());
    b->destroy();
    EXPECT_EQ(s->find("A/B"), nullptr);  // gone from lookups at once
    EXPECT_EQ(c->name(), "C");            // but still alive this frame
    // update() detaches the destroyed B, so the check goes through A and no longer touches b or c.
    s->update(0.016f);
    EXPECT_EQ(s->find("A")->child_count(), 0u);
}

TEST(Object, CloneCopiesTheSubtree) {
    auto s = Scene::parse("t", R"({"objects": [{"name": "C", "canvas": {}, "children": [
        {"name": "T", "position": [10, 20], "image": {"color": "#FF0000"}, "toggle": {"graphic": "Check"}, "widget": "Sound",
         "children": [{"name": "Check", "active": false}]}]}]})");
    Object* t = s->find("C/T");
    auto copy = t->clone();
    // A clone has no parent until add_child() takes it over.
    EXPECT_EQ(copy->parent(), nullptr);
    EXPECT_EQ(copy->position, t->position);
    EXPECT_EQ(copy->image->color, t->image->color);
    EXPECT_EQ(copy->widget, "Sound");
    ASSERT_NE(copy->find("Check"), nullptr);
    // The toggle's pointer has to lead to the Check inside the copy; copied as it was, it would
    // still point into the original.
    EXPECT_EQ(copy->toggle->graphic, copy->find("Check"));
    // Ownership moves into the tree and `copy` is empty from here, so the test goes on with the
    // returned reference.
    Object& placed = s->find("C")->add_child(std::move(copy));
    // Switching the copy on shows its own Check and leaves the original's hidden.
    placed.toggle->set_is_on(true);
    EXPECT_TRUE(placed.find("Check")->active_self());
    EXPECT_FALSE(t->find("Check")->active_self());
}

TEST(Object, ColliderPointTest) {
    Scene s("t");
    Object& o = s.add_root("Bed");
    o.position = {2, 1, 0};
    o.scale = {2, 1, 1};
    // Size 1 x 1 and offset 0.25 are scaled by (2, 1): the centre is 2 + 0.5 = 2.5, so the box
    // covers x from 1.5 to 3.5 and y from 0.5 to 1.5. The cases lie just inside and just outside
    // these edges.
    o.collider = BoxCollider2D{{1, 1}, {0.25f, 0}};
    struct {
        Vec2 p;
        bool hit;
    } cases[] = {{{2.5f, 1}, true}, {{3.4f, 1.4f}, true}, {{1.4f, 1}, false}, {{2.5f, 1.6f}, false}};
    for (auto& c : cases) EXPECT_EQ(o.overlap_point(c.p), c.hit) << c.p.x << "," << c.p.y;
    EXPECT_EQ(s.overlap_point({2.5f, 1}), std::vector<Object*>{&o});
    EXPECT_TRUE(s.overlap_point({0, 0}).empty());
    // An inactive object is not hit, even at a point that was inside before.
    o.set_active(false);
    EXPECT_FALSE(o.overlap_point({2.5f, 1}));
}

TEST(Particles, ABurstSpreadsAndEnds) {
    Scene s("t");
    Object& o = s.add_root("Fx");
    o.particles = ParticleEffect{};
    // Without gravity the distance from the start comes from the particles' own speed.
    o.particles->gravity = 0;
    o.particles->play();
    EXPECT_EQ(o.particles->particles.size(), std::size_t(o.particles->count));
    s.update(0.2f);
    // The bound is 40% of the way a particle at full `speed` covers in 0.2 s, so slower ones pass
    // but one that stays put fails.
    for (auto& p : o.particles->particles) EXPECT_GT(p.pos.length(), 0.2f * o.particles->speed * 0.4f);
    // With the 0.2 s before, this goes past the whole duration.
    s.update(o.particles->duration);
    EXPECT_FALSE(o.particles->is_playing());
}

TEST(Input, TypingPasteLimitAndBackspace) {
    InputField f;
    f.character_limit = 5;
    // The newline and the tab are dropped, so three of the five characters are used.
    f.type("ab\n\tc");
    EXPECT_EQ(f.text, "abc");
    f.paste("\xC3\xA9\xC3\xA9\xC3\xA9");  // three é, only two fit
    // The limit counts characters, not bytes: each é takes two bytes, so the text is 5 characters
    // in 7 bytes. Backspace then has to remove both bytes of one é.
    EXPECT_EQ(f.text, "abc\xC3\xA9\xC3\xA9");
    f.backspace();
    EXPECT_EQ(f.text, "abc\xC3\xA9");
}

TEST(Sprites, CachedByPathAndFoldersInNaturalOrder) {
    // Reads the real assets folder, which must hold EmoSad and at least four sprites in Emotion.
    const Sprite* a = load_sprite("Emotion/EmoSad");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(load_sprite("Emotion/EmoSad"), a);
    EXPECT_GT(a->size().x, 0);
    // 100 and 101 both round up to bucket 128. 90 rounds to 96 and may reuse the 128 raster, as
    // 256 <= 288; 40 rounds to 48 and may not, as 256 > 144.
    const Raster& r = a->raster(100, 100);
    EXPECT_GE(r.width, 100);
    EXPECT_EQ(&a->raster(101, 101), &r);  // same bucket
    EXPECT_EQ(&a->raster(90, 90), &r);    // a little smaller: drawn scaled down
    EXPECT_NE(&a->raster(40, 40), &r);
    EXPECT_EQ(load_sprite("Emotion/NoSuchFace"), nullptr);
    auto faces = load_sprites("Emotion");
    EXPECT_GE(faces.size(), 4u);
    // Strictly less for each pair of neighbours, so a name listed twice would fail too.
    for (std::size_t i = 1; i < faces.size(); ++i) EXPECT_TRUE(natural_less(faces[i - 1]->name(), faces[i]->name()));
    std::vector<std::string> names{"Card10", "Card2", "Card1", "Card02x", "Back"};
    std::sort(names.begin(), names.end(), [](auto& x, auto& y) { return natural_less(x, y); });
    // "02" equals 2 in value, so Card02x follows Card2 only for its extra x, and both come before
    // Card10.
    EXPECT_EQ(names, (std::vector<std::string>{"Back", "Card1", "Card2", "Card02x", "Card10"}));
}

async::Task<void> wait_then_touch(Object* target, bool* resumed) {
    // The coroutine is suspended here when the test reloads the scene. If its Scope dies, the
    // frame is destroyed and nothing below runs.
    co_await async::delay(1.0);
    *resumed = true;
    target->set_name("touched");  // would be a use after free if it ran after the reload
}

TEST(SceneManager, ReloadTearsDownSuspendedOperations) {
    // The process id keeps test runs at the same time out of each other's files.
    auto root = std::filesystem::temp_directory_path() / ("kivo_scene_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "scenes");
    std::ofstream(root / "scenes" / "reload.json") << R"({"objects": [{"name": "Pet"}]})";
    auto saved = assets_root();
    set_assets_root(root);
    {
        // Declared before the manager, so it outlives the callback that writes to it.
        std::vector<std::string> log;
        SceneManager m;
        Scene& first = m.load("reload");
        bool resumed = false;
        async::spawn(first.scope(), wait_then_touch(first.find("Pet"), &resumed));
        EXPECT_EQ(first.scope().size(), 1u);
        // Records how many operations are alive at the call; 1 shows that it comes before the
        // Scope is destroyed.
        m.on_unloading = [&](Scene& s) { log.push_back("unloading:" + std::to_string(s.scope().size())); };
        // `first` and its objects are gone after this and must not be used.
        Scene& second = m.reload_active();
        EXPECT_EQ(m.active(), &second);
        EXPECT_EQ(second.find("Pet")->name(), "Pet");
        // Goes well past the 1 s delay, so an operation that had survived would resume now.
        async::Scheduler::main().pump(2.0, 2.0);
        EXPECT_FALSE(resumed);
        EXPECT_EQ(log, std::vector<std::string>{"unloading:1"});

        // A broken file leaves the running scene in place.
        std::ofstream(root / "scenes" / "reload.json") << "{oops";
        // The new scene has to be read before the old one is torn down, or this failure would
        // leave no active scene.
        EXPECT_THROW(m.reload_active(), SceneError);
        EXPECT_EQ(m.active(), &second);

        // The file must be valid again for the loads that follow.
        std::ofstream(root / "scenes" / "reload.json") << R"({"objects": [{"name": "Pet"}]})";
        m.load("reload", LoadMode::Additive);

        // A held background load waits at 0.9 until activation is allowed.
        auto op = m.load_async("reload", LoadMode::Additive, false);
        // Uses the default Single mode, so if a failed load still replaced the scenes, the count
        // below would show it.
        auto bad = m.load_async("missing");
        // Nothing is read until the first end_frame(), which then handles both requests.
        EXPECT_EQ(op->progress(), 0.0f);
        m.end_frame();
        EXPECT_FLOAT_EQ(op->progress(), 0.9f);
        EXPECT_FALSE(op->is_done());
        EXPECT_TRUE(bad->is_done());
        EXPECT_NE(bad->error().find("cannot open"), std::string::npos);
        // The two scenes from before: the held one is not added yet and the failed one changed
        // nothing.
        EXPECT_EQ(m.scenes().size(), 2u);
        op->allow_activation = true;
        m.end_frame();
        // Activation takes another end_frame(); the flag alone adds nothing.
        EXPECT_TRUE(op->is_done());
        ASSERT_NE(op->scene(), nullptr);
        EXPECT_EQ(m.scenes().size(), 3u);
        m.unload(*op->scene());
        EXPECT_THROW(m.load("missing", LoadMode::Single), SceneError);
        EXPECT_EQ(m.scenes().size(), 2u);
        // Destroying the manager at the end of this block then calls nothing in the test.
        m.on_unloading = nullptr;
    }
    // Done after the block, once the manager and its scenes are gone.
    set_assets_root(saved);
    std::filesystem::remove_all(root);
}

// A part is read from a folder named after its scene. Its objects join the tree at "parent" or
// become roots without one, as Top does, and its navigation rules are added to the scene's.
TEST(Scene, PartsAddObjectsTemplatesAndNavigationFromTheirOwnFiles) {
    auto root = std::filesystem::temp_directory_path() / ("kivo_parts_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "scenes" / "house");
    std::ofstream(root / "scenes" / "house.json")
        << R"({"parts": ["cafe", "shop"], "objects": [{"name": "Game", "children": [{"name": "Cafe"}]}]})";
    std::ofstream(root / "scenes" / "house" / "cafe.json")
        << R"({"templates": {"Plate": {"name": "Plate"}},
              "objects": [{"parent": "Game/Cafe", "name": "Plates", "children": [{"template": "Plate", "count": 2}]}],
              "navigation": [{"widget": "OpenCafe", "show": "Game/Cafe"}]})";
    std::ofstream(root / "scenes" / "house" / "shop.json") << R"({"objects": [{"parent": "Game", "name": "Shop"}, {"name": "Top"}]})";
    auto saved = assets_root();
    set_assets_root(root);
    auto scene = Scene::load("house");
    // "count": 2 gives Plate0 and Plate1, so this finds the last one.
    EXPECT_NE(scene->find("Game/Cafe/Plates/Plate1"), nullptr);
    EXPECT_NE(scene->find("Game/Shop"), nullptr);
    EXPECT_NE(scene->find("Top"), nullptr);
    EXPECT_EQ(scene->navigation.size(), 1u);

    struct Bad { const char* part; const char* says; };
    // Only shop.json is broken each time while cafe.json stays good, so the error has to name
    // "shop". "defined twice" relies on cafe having defined Plate already.
    for (auto [part, says] : {Bad{R"({"objects": [{"parent": "Game/Nowhere", "name": "X"}]})", "parent \"Game/Nowhere\" not found"},
                              Bad{R"({"templates": {"Plate": {}}})", "defined twice"},
                              Bad{R"({"camera": {}})", "unknown key"},
                              Bad{"{oops", "not valid JSON"}}) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // load() reads it.
        std::ofstream(root / "scenes" / "house" / "shop.json") << part;
        try {
            Scene::load("house");
            ADD_FAILURE() << part;
        } catch (const SceneError& e) {
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("part \"shop\""), std::string::npos) << e.what();
        }
    }
    set_assets_root(saved);
    std::filesystem::remove_all(root);
}

}  // namespace
