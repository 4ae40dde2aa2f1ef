/*
 * Pins down how the ECS behaves: component pools and entity lifetime, filters and their deferred
 * changes, the system schedule, widget events, converters and the authored-value readers. Each
 * test that needs a World makes its own, so entity indices and filter contents start afresh, while
 * interned widget names stay for the whole process. Small local structs serve as components, and
 * members() copies a filter into a vector so that content and order are compared in one step.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/ecs/authored.hpp"
#include "engine/ecs/ecs.hpp"

using namespace engine::ecs;

namespace {
struct Plate {
    int portions;
    float weight;
};
struct Hot {};
struct Eaten {};
struct Label {
    std::string text;
};

// Called inside a loop over the same filter, this gives the members from before that loop's
// changes.
std::vector<Entity> members(Filter& f) {
    std::vector<Entity> out;
    for (Entity e : f) out.push_back(e);
    return out;
}
}  // namespace

// The record is filled with 5 and 2.5, freed and taken again; without a reset in add() the old
// values would show through.
TEST(World, AddReturnsZeroedRecordEvenInAReusedSlot) {
    World w;
    auto& plates = w.pool<Plate>();
    Entity a = w.new_entity();
    plates.add(a) = {5, 2.5f};
    plates.del(a);  // slot (and entity index) become free
    Entity b = w.new_entity();
    Plate& p = plates.add(b);
    EXPECT_EQ(p.portions, 0);
    EXPECT_EQ(p.weight, 0.f);
    p.portions = 3;
    EXPECT_EQ(plates.get(b).portions, 3);  // changed in place
}

// A handle pairs an index with a generation. `e` and `again` share the index, so the generation
// alone tells the dead entity from the live one.
TEST(World, EntityEndsWithItsLastComponentAndStaleHandlesStayDead) {
    World w;
    Entity e = w.new_entity();
    EXPECT_TRUE(w.alive(e));  // an empty entity lives until its last component goes
    w.pool<Plate>().add(e);
    w.pool<Hot>().add(e);
    w.pool<Hot>().del(e);
    EXPECT_TRUE(w.alive(e));
    w.pool<Plate>().del(e);
    EXPECT_FALSE(w.alive(e));
    EXPECT_EQ(w.entity_count(), 0u);

    Entity again = w.new_entity();  // same index, next generation
    EXPECT_EQ(again.index, e.index);
    w.pool<Plate>().add(again);
    // With a stale handle has() answers false, get() and add() throw, and del() quietly does
    // nothing.
    EXPECT_FALSE(w.pool<Plate>().has(e));
    EXPECT_THROW(w.pool<Plate>().get(e), std::logic_error);
    EXPECT_THROW(w.pool<Plate>().add(e), std::logic_error);
    EXPECT_THROW(w.pool<Hot>().get(Entity{again.index, 0}), std::logic_error);  // gen 0 is never a live handle
    w.pool<Plate>().del(e);  // a stale handle cannot touch the new entity
    EXPECT_TRUE(w.pool<Plate>().has(again));
}

TEST(World, DeletingAnAbsentComponentDoesNothing) {
    World w;
    Entity e = w.new_entity();
    w.pool<Plate>().add(e).portions = 2;
    // Losing Hot is what normally lets an entity into this filter, so deleting a Hot that was
    // never there must not enter `e` a second time.
    auto& hot = w.filter<Include<Plate>, Exclude<Hot>>();
    ASSERT_EQ(hot.size(), 1u);
    w.pool<Hot>().del(e);
    w.pool<Eaten>().del(e);
    w.pool<Hot>().del(Entity{});
    EXPECT_TRUE(w.alive(e));
    // If an absent component lowered the count, it would fall from 1 to 0 and end the entity.
    EXPECT_EQ(w.component_count(e), 1u);
    EXPECT_EQ(w.pool<Plate>().get(e).portions, 2);
    EXPECT_EQ(hot.size(), 1u);
}

// add() resets only a newly taken record. On a component already present it returns the stored
// one, so 4 survives.
TEST(World, AddingPresentComponentKeepsTheRecord) {
    World w;
    Entity e = w.new_entity();
    w.pool<Plate>().add(e).portions = 4;
    EXPECT_EQ(w.pool<Plate>().add(e).portions, 4);
    EXPECT_EQ(w.component_count(e), 1u);
}

// A thousand more records make the pool grow. Equal addresses show that growth does not move
// records, which is what lets callers hold a reference across add().
TEST(World, ReferencesSurviveGrowthOfTheirPool) {
    World w;
    Entity first = w.new_entity();
    Label& l = w.pool<Label>().add(first);
    l.text = "kept";
    for (int i = 0; i < 1000; ++i) w.pool<Label>().add(w.new_entity());
    EXPECT_EQ(&l, &w.pool<Label>().get(first));
    EXPECT_EQ(l.text, "kept");
}

TEST(Filter, IncludeExcludeMembershipFollowsAddAndDelete) {
    World w;
    // Made before the entities, so its content comes purely from following the later adds and
    // deletes: first {a}, as b is Hot, then {b} once Hot has moved to a.
    auto& cold = w.filter<Include<Plate>, Exclude<Hot>>();
    Entity a = w.new_entity(), b = w.new_entity();
    w.pool<Plate>().add(a);
    w.pool<Plate>().add(b);
    w.pool<Hot>().add(b);
    EXPECT_EQ(members(cold), (std::vector<Entity>{a}));
    w.pool<Hot>().del(b);
    w.pool<Hot>().add(a);
    EXPECT_EQ(members(cold), (std::vector<Entity>{b}));
    // Same sets, any order: the same filter.
    EXPECT_EQ(&cold, &(w.filter<Include<Plate, Plate>, Exclude<Hot>>()));
}

TEST(Filter, VisitsMembersInEntryOrder) {
    World w;
    std::vector<Entity> plates;
    for (int i = 0; i < 6; ++i) plates.push_back(w.new_entity());
    // Entering order differs from creation order.
    for (int i : {3, 0, 5, 1, 4, 2}) w.pool<Plate>().add(plates[i]).portions = i;
    // Each record's `portions` is the entity's place in creation order, so the numbers read off in
    // the loop show the visiting order.
    auto& f = w.filter<Include<Plate>>();
    std::vector<int> seen;
    for (Entity e : f) seen.push_back(w.pool<Plate>().get(e).portions);
    EXPECT_EQ(seen, (std::vector<int>{3, 0, 5, 1, 4, 2}));

    // A filter made later finds the existing members in the order they got the component.
    auto& late = w.filter<Include<Plate>, Exclude<Eaten>>();
    seen.clear();
    for (Entity e : late) seen.push_back(w.pool<Plate>().get(e).portions);
    EXPECT_EQ(seen, (std::vector<int>{3, 0, 5, 1, 4, 2}));

    // After one leaves, each remaining member is still visited exactly once.
    w.pool<Eaten>().add(plates[0]);
    std::vector<Entity> rest = members(late);
    EXPECT_EQ(rest.size(), 5u);
    // The order after a removal is not fixed here, so the handles are sorted by index; a member
    // visited twice would then sit next to itself for adjacent_find to catch.
    std::sort(rest.begin(), rest.end(), [](Entity x, Entity y) { return x.index < y.index; });
    EXPECT_EQ(std::adjacent_find(rest.begin(), rest.end()), rest.end());
}

// Pools change at once, but a filter's membership waits for the end of the loop, so the loop body
// may add and delete components without upsetting the iteration.
TEST(Filter, ChangesDuringIterationApplyWhenItEnds) {
    World w;
    auto& plates = w.pool<Plate>();
    auto& cold = w.filter<Include<Plate>, Exclude<Hot>>();
    Entity a = w.new_entity(), b = w.new_entity();
    plates.add(a);
    plates.add(b);
    Entity c;
    std::vector<Entity> seen;
    for (Entity e : cold) {
        seen.push_back(e);
        if (e == a) {
            w.pool<Hot>().add(b);  // b leaves ... after the loop
            c = w.new_entity();
            plates.add(c);         // c enters ... after the loop
            Entity tmp = w.new_entity();
            plates.add(tmp);       // enters and leaves within the loop: never seen
            plates.del(tmp);
            // Still a and b, though b, c and tmp have all changed by now.
            EXPECT_EQ(cold.size(), 2u);
        }
    }
    EXPECT_EQ(seen, (std::vector<Entity>{a, b}));
    // On leaving the loop b goes and c enters; tmp came and went, so it leaves no trace.
    EXPECT_EQ(members(cold), (std::vector<Entity>{a, c}));
}

// Both loops run over the same filter. Its changes may apply only when the outer one ends,
// otherwise the inner loop's end would pull b out from under the outer loop.
TEST(Filter, NestedIterationsDeferUntilTheOutermostOfThatFilterEnds) {
    World w;
    auto& plates = w.pool<Plate>();
    auto& all = w.filter<Include<Plate>>();
    auto& hot = w.filter<Include<Plate, Hot>>();
    Entity a = w.new_entity(), b = w.new_entity();
    plates.add(a);
    plates.add(b);
    int outer = 0;
    for (Entity e : all) {
        ++outer;
        for (Entity f : all) {
            // Plate is b's only component, so this ends the entity. It happens once, in the first
            // outer pass, where e is a.
            if (e == a && f == b) plates.del(b);  // b dies, still visited by the outer loop
        }
        EXPECT_EQ(all.size(), 2u);  // the inner loop ended, the outer has not
        // Another filter applies its own changes when its own iteration ends.
        for (Entity f : hot) (void)f;
        if (e == a) {
            w.pool<Hot>().add(a);
            // No loop over `hot` is running here, so its change applies at once although `all` is
            // still being iterated.
            EXPECT_EQ(hot.size(), 1u);
        }
    }
    // Passes for a and for b, the second with b already dead.
    EXPECT_EQ(outer, 2);
    EXPECT_FALSE(w.alive(b));
    EXPECT_EQ(members(all), (std::vector<Entity>{a}));
    EXPECT_EQ(members(hot), (std::vector<Entity>{a}));
}

// The loop deletes the entity it stands on, and the new one takes over its index. Were handles
// compared by index alone, the filter could keep the dead `a` or lose `reborn`.
TEST(Filter, IndexReusedDuringIterationKeepsGenerationsApart) {
    World w;
    auto& f = w.filter<Include<Plate>>();
    Entity a = w.new_entity();
    w.pool<Plate>().add(a);
    Entity reborn;
    for (Entity e : f) {
        w.pool<Plate>().del(e);
        reborn = w.new_entity();
        w.pool<Plate>().add(reborn);
    }
    ASSERT_EQ(reborn.index, a.index);
    EXPECT_EQ(members(f), (std::vector<Entity>{reborn}));
    // Same index as the member `reborn`, but an older generation.
    EXPECT_FALSE(f.contains(a));
}

TEST(Filter, EachVisitsMembersInEntryOrderWithTheirRecords) {
    World w;
    auto& plates = w.pool<Plate>();
    auto& labels = w.pool<Label>();
    // The types are listed here as Label, Plate and in each() as Plate, Label: their order need
    // not agree.
    auto& f = w.filter<Include<Label, Plate>, Exclude<Hot>>();
    std::vector<Entity> es;
    // An entity enters once it has both components, so at labels.add(). The values 2, 0, 1 are out
    // of order so that visiting by value would be noticed.
    for (int i : {2, 0, 1}) {
        Entity e = w.new_entity();
        plates.add(e).portions = i;
        labels.add(e).text = std::to_string(i);
        es.push_back(e);
    }
    // Has neither Plate nor Label, so it must not turn up in any of the passes.
    w.pool<Hot>().add(w.new_entity());
    std::vector<Entity> seen;
    f.each<Plate, const Label>([&](Entity e, Plate& p, const Label& l) {
        seen.push_back(e);
        EXPECT_EQ(std::to_string(p.portions), l.text);
        p.weight = 1.5f;  // the stored record, changed in place
    });
    EXPECT_EQ(seen, members(f));
    EXPECT_EQ(seen, es);
    std::vector<Entity> only;
    f.each([&](Entity e) { only.push_back(e); });
    EXPECT_EQ(only, es);
    int sum = 0;
    f.each<Plate>([&](Plate& p) { sum += p.portions + int(p.weight * 2); });  // no Entity parameter
    // The first pass left 1.5 in every weight, and int(1.5 * 2) is 3. Three members add 3 * 3 to 0
    // + 1 + 2, which makes 12, and shows that the writes through `p` reached the pool.
    EXPECT_EQ(sum, 0 + 1 + 2 + 3 * 3);
}

// Members stay listed during each(), but a record is looked up when its turn comes: one that is
// gone is skipped, one that was replaced is seen as it is now.
TEST(Filter, EachDefersChangesAndSkipsMembersThatLostARecord) {
    World w;
    auto& plates = w.pool<Plate>();
    auto& f = w.filter<Include<Plate>>();
    Entity a = w.new_entity(), b = w.new_entity(), c = w.new_entity(), d = w.new_entity();
    for (Entity e : {a, b, c, d}) plates.add(e).portions = 7;
    // Without the label, deleting the plate would end c, and adding a plate to the stale handle
    // would throw.
    w.pool<Label>().add(c);  // keeps c alive while its plate is gone
    Entity late;
    std::vector<std::pair<Entity, int>> seen;
    f.each<Plate>([&](Entity e, Plate& p) {
        seen.push_back({e, p.portions});
        if (e == a) {
            plates.del(b);  // b is gone before it is reached: skipped
            plates.del(c);  // c is deleted and added again: visited with its new record
            plates.add(c);
            late = w.new_entity();
            plates.add(late);  // enters after the iteration
        }
    });
    // c shows 0 instead of 7 because its second plate is a fresh record.
    EXPECT_EQ(seen, (std::vector<std::pair<Entity, int>>{{a, 7}, {c, 0}, {d, 7}}));
    EXPECT_FALSE(w.alive(b));
    std::vector<Entity> after = members(f);
    // b's leaving may reorder the rest, so both lists are sorted by index before they are
    // compared.
    std::sort(after.begin(), after.end(), [](Entity x, Entity y) { return x.index < y.index; });
    std::vector<Entity> want{a, c, d, late};
    std::sort(want.begin(), want.end(), [](Entity x, Entity y) { return x.index < y.index; });
    EXPECT_EQ(after, want);
}

// An exception from the visitor passes through each(), yet the filter has to leave its iterating
// state, or later changes would stay queued.
TEST(Filter, EachReleasesTheFilterWhenTheVisitorThrowsAndChecksItsTypes) {
    World w;
    auto& plates = w.pool<Plate>();
    auto& f = w.filter<Include<Plate>>();
    Entity a = w.new_entity();
    plates.add(a);
    EXPECT_THROW(f.each<Plate>([&](Plate&) {
        plates.add(w.new_entity());
        throw std::runtime_error("visitor failed");
    }),
                 std::runtime_error);
    EXPECT_FALSE(f.iterating());
    // `a` and the entity given a plate just before the throw.
    EXPECT_EQ(f.size(), 2u);  // the queued entry was applied
    try {
        // Label is not among the filter's included types, so its members need not have one; each()
        // refuses and names the type.
        f.each<Plate, Label>([](Plate&, Label&) {});
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("Label"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(f.iterating());
}

namespace {
// Every N is a type of its own, so one template yields as many component types as a test asks for.
template <int N>
struct Many {
    int v = 0;
};
// The fold adds Many<N> for each number of the sequence; a length of 70 gives Many<0> to Many<69>.
template <int... N>
void add_many(World& w, Entity e, std::integer_sequence<int, N...>) {
    (w.pool<Many<N>>().add(e), ...);
}
}  // namespace

// Seventy types cannot fit into 64 bits whatever ids other tests have taken, so some of them must
// land in a further mask word.
TEST(World, MoreComponentTypesThanOneMaskWordHolds) {
    World w;
    Entity early = w.new_entity();
    w.pool<Plate>().add(early);
    auto& low = w.filter<Include<Plate>, Exclude<Many<69>>>();
    // 70 more types: the later ones live past the first 64 bits of an entity's mask.
    Entity all = w.new_entity();
    add_many(w, all, std::make_integer_sequence<int, 70>{});
    w.pool<Plate>().add(all);
    // The 70 Many types and Plate.
    EXPECT_EQ(w.component_count(all), 71u);
    auto& high = w.filter<Include<Many<68>, Plate>, Exclude<Hot>>();
    EXPECT_EQ(members(high), (std::vector<Entity>{all}));
    EXPECT_EQ(members(low), (std::vector<Entity>{early}));
    w.pool<Many<69>>().add(early);  // a high exclusion, added after the masks grew
    EXPECT_TRUE(low.empty());
    // `early` gets back in first and `all` second, which gives the order checked below.
    w.pool<Many<69>>().del(early);
    w.pool<Many<69>>().del(all);
    EXPECT_EQ(members(low), (std::vector<Entity>{early, all}));
    w.del_entity(all);
    EXPECT_FALSE(w.alive(all));
    EXPECT_TRUE(high.empty());
    EXPECT_FALSE(w.pool<Many<68>>().has(all));
    Entity reused = w.new_entity();  // the freed index comes back with a clear mask
    ASSERT_EQ(reused.index, all.index);
    w.pool<Plate>().add(reused);
    // 1, and not the 70 components `all` still had when it was deleted (71 less Many<69>).
    EXPECT_EQ(w.component_count(reused), 1u);
    EXPECT_EQ(members(low), (std::vector<Entity>{early, reused}));
    EXPECT_TRUE(high.empty());
}

namespace {
// Shared with the systems of a test, so that the order of its lines is the order of the calls.
struct Trace {
    std::vector<std::string> lines;
};
struct Service {
    int calls = 0;
};
// Needs a Trace shared before init(). Without one shared<Trace>() throws, which the schedule only
// logs, and the line is simply absent.
struct Recorder : System {
    std::string tag;
    explicit Recorder(std::string t) : tag(std::move(t)) {}
    void init(Systems& s) override { s.shared<Trace>().lines.push_back("init " + tag); }
    void run(Systems& s) override { s.shared<Trace>().lines.push_back("run " + tag); }
    void destroy(Systems& s) override { s.shared<Trace>().lines.push_back("destroy " + tag); }
};
// Fails on each run; its init and destroy are the empty defaults, so it never adds a line.
struct Broken : System {
    void run(Systems&) override { throw std::runtime_error("boom"); }
};
}  // namespace

TEST(Systems, ScheduleRunsInOrderAndTearsDownOnce) {
    World w;
    Trace trace;
    // Held by pointer so that the destructor, which calls destroy() once more, runs before the
    // trace is checked. The trace is declared earlier because the destroy steps write to it.
    auto systems = std::make_unique<Systems>(w);
    systems->emplace<Recorder>("a");
    systems->emplace<Broken>();  // a throwing system does not stop the others
    systems->emplace<Recorder>("b");
    // Sharing after the systems were added is early enough, as they look the object up only when a
    // step runs.
    systems->inject(&trace);
    systems->run();  // before init: nothing
    systems->init();
    systems->init();
    systems->run();
    systems->destroy();
    systems->destroy();
    systems->run();
    systems.reset();
    // One init, one run and one destroy per recorder: the early run, the repeated init and
    // destroy, the late run and the destructor add nothing.
    EXPECT_EQ(trace.lines,
              (std::vector<std::string>{"init a", "init b", "run a", "run b", "destroy b", "destroy a"}));
}

TEST(Systems, SharedObjectsByType) {
    World w;
    Systems s(w);
    Trace trace;
    Service service;
    s.inject(&trace, &service);
    EXPECT_EQ(&s.shared<Service>(), &service);
    EXPECT_EQ(&s.shared<Trace>(), &trace);
    // For an unshared type find_shared() gives null where shared() throws.
    EXPECT_EQ(s.find_shared<int>(), nullptr);
    Service notice, table;  // two objects of one type, told apart by key
    s.share(&notice, "noEnergyNotification").share(&table, "cardTable");
    EXPECT_EQ(&s.shared<Service>("cardTable"), &table);
    EXPECT_EQ(&s.shared<Service>("noEnergyNotification"), &notice);
    // The object without a key is an entry of its own, under the empty key, and the keyed ones
    // have not replaced it.
    EXPECT_EQ(&s.shared<Service>(), &service);
    EXPECT_THROW(s.shared<Service>("nothing"), std::logic_error);
    try {
        s.shared<Plate>();
        FAIL();
    } catch (const std::logic_error& e) {
        // Looks for a part of the text only, since the reported name may carry its namespace.
        EXPECT_NE(std::string(e.what()).find("Plate"), std::string::npos) << e.what();
    }
}

namespace {
struct StartMarker {};
// Registers handlers in both ways, by member function and by lambda, and leaves run() to UiSystem,
// which delivers. The handlers capture `this`, so the object must stay at its address; Systems
// owns it through a unique_ptr, which keeps it there.
struct Input : UiSystem {
    std::vector<std::string>* log;
    explicit Input(std::vector<std::string>* l) : log(l) {}
    void init(Systems&) override {
        on(EventKind::Click, "PlayButton", &Input::OnClickPlay);
        on(EventKind::Press, "Manual", [this](const UiEvent& e) {
            log->push_back("press " + std::to_string(e.pointer_id) + " at " + std::to_string(int(e.position.x)));
        });
    }
    void OnClickPlay(const UiEvent& e) {
        log->push_back("play " + std::string(e.widget));
        // A request to Consumer: an entity with just the marker, so it does not join the events
        // being delivered.
        world->pool<StartMarker>().add(world->new_entity());
    }
    // Must be set before the first matching click is delivered; the handler uses it unchecked.
    World* world = nullptr;
};
struct Consumer : System {
    std::vector<std::string>* log;
    explicit Consumer(std::vector<std::string>* l) : log(l) {}
    void run(Systems& s) override {
        for (Entity e : s.world().filter<Include<StartMarker>>()) {
            log->push_back("start");
            // The marker is the entity's only component, so this ends the entity and the request
            // is served once.
            s.world().pool<StartMarker>().del(e);
        }
    }
};
}  // namespace

TEST(WidgetEvents, HandlerCalledOncePerMatchingEventAndEventsClearedAfterFrame) {
    World w;
    Systems s(w);
    std::vector<std::string> log;
    s.emplace<Input>(&log).world = &w;
    // Added after Input, so in each frame it runs once the handlers have made their requests.
    s.emplace<Consumer>(&log);
    s.init();

    int sender = 0;
    // The address of an int serves as a recognisable sender; it is compared or passed on, never
    // dereferenced.
    auto* obj = reinterpret_cast<engine::scene::Object*>(&sender);
    emit_widget_event(w, EventKind::Click, "PlayButton", obj, {1, 2});
    emit_widget_event(w, EventKind::Click, "PlayButton", obj, {1, 2});
    emit_widget_event(w, EventKind::Press, "PlayButton", obj, {1, 2}, 1);  // other kind
    emit_widget_event(w, EventKind::Click, "OtherButton", obj, {1, 2});     // other name
    emit_widget_event(w, EventKind::Press, "Manual", obj, {40, 2}, 3);
    s.run();
    // The handler's request reaches the later consumer in the same frame.
    EXPECT_EQ(log, (std::vector<std::string>{"play PlayButton", "play PlayButton", "press 3 at 40", "start", "start"}));
    // run() has deleted the five event entities, and the two markers ended in Consumer.
    EXPECT_EQ(w.entity_count(), 0u);

    log.clear();
    // An event left over from the first frame would be handled again here.
    s.run();
    EXPECT_TRUE(log.empty());
}

TEST(WidgetEvents, EventCarriesItsRecord) {
    World w;
    int sender = 0;
    auto* obj = reinterpret_cast<engine::scene::Object*>(&sender);
    Entity e = emit_widget_event(w, EventKind::Release, "TapPlusMood", obj, {3, 4}, 2);
    EXPECT_EQ(w.pool<WidgetName>().get(e).value, "TapPlusMood");
    EXPECT_EQ(w.pool<Sender>().get(e).value, obj);
    EXPECT_EQ(w.pool<Position>().get(e).value, (engine::Vec2{3, 4}));
    EXPECT_EQ(w.pool<PointerId>().get(e).value, 2);
    EXPECT_TRUE(w.pool<ReleaseEvent>().has(e));
    Entity click = emit_widget_event(w, EventKind::Click, "EatFood", obj, {});
    EXPECT_FALSE(w.pool<PointerId>().has(click));
    // No Systems is involved in this test, so the events have to be cleared by hand.
    clear_widget_events(w);
    EXPECT_EQ(w.entity_count(), 0u);
}

TEST(Converters, TypedConverterFillsComponentAndUnknownNamesFail) {
    World w;
    ConverterRegistry reg;
    int target = 0;
    auto* obj = reinterpret_cast<engine::scene::Object*>(&target);
    struct Ref {
        engine::scene::Object* image;
        int count;
    };
    // The lambda takes the resolver as a third parameter, which makes add_component() choose the
    // call that passes it on.
    reg.add_component<Ref>("FoodComponent", [](Ref& c, const nlohmann::json& v, const RefResolver& refs) {
        c.count = v.at("count").get<int>();
        c.image = refs(v.at("image").get<std::string>());
    });
    reg.add_marker<Hot>("HotMarker");
    RefResolver refs = [&](std::string_view path) { return path == "Cafe/Plate1" ? obj : nullptr; };

    Entity e = w.new_entity();
    reg.convert("FoodComponent", w, e, {{"count", 3}, {"image", "Cafe/Plate1"}}, refs);
    reg.convert("HotMarker", w, e, nlohmann::json::object(), refs);
    EXPECT_EQ(w.pool<Ref>().get(e).count, 3);
    EXPECT_EQ(w.pool<Ref>().get(e).image, obj);
    EXPECT_TRUE(w.pool<Hot>().has(e));

    try {
        // The lookup fails before the values are touched, so their content does not matter.
        reg.convert("NoSuchComponent", w, e, {}, refs);
        FAIL();
    } catch (const std::runtime_error& ex) {
        EXPECT_NE(std::string(ex.what()).find("NoSuchComponent"), std::string::npos);
    }
    try {
        // "count" is missing, so at() throws the JSON library's own exception. It is not a
        // std::runtime_error; the catch below works only because convert() rethrows it as one,
        // with the converter's name.
        reg.convert("FoodComponent", w, w.new_entity(), {{"image", "x"}}, refs);
        FAIL();
    } catch (const std::runtime_error& ex) {
        EXPECT_NE(std::string(ex.what()).find("FoodComponent"), std::string::npos) << ex.what();
    }
}

TEST(Authored, ReadersGiveDefaultsForAbsentKeysAndNameTheBadOne) {
    using nlohmann::json;
    namespace a = engine::ecs::authored;
    // An arbitrary non-null address that is only compared.
    engine::scene::Object* const marker = reinterpret_cast<engine::scene::Object*>(0x10);
    const engine::ecs::RefResolver r = [&](std::string_view p) { return p == "A/B" ? marker : nullptr; };
    const json v = json::parse(R"({"One": {"ref": "A/B"}, "Many": [{"ref": "A/B"}, {"ref": "X"}], "Name": "Cookie",
                                   "N": 3, "BadRef": "A/B", "BadList": {"ref": "A/B"}, "BadText": 1, "BadN": "3"})");
    EXPECT_EQ(a::ref(v, "One", r), marker);
    EXPECT_EQ(a::ref(v, "Absent", r), nullptr);
    // The path "X" resolves to nothing and still takes its place as a null, so the result lines up
    // with the authored list.
    EXPECT_EQ(a::refs(v, "Many", r), (std::vector<engine::scene::Object*>{marker, nullptr}));
    EXPECT_TRUE(a::refs(v, "Absent", r).empty());
    EXPECT_EQ(a::text(v, "Name"), "Cookie");
    EXPECT_EQ(a::integer(v, "N"), 3);
    // A value that is not an object has no keys, so every key counts as absent and the default
    // comes back.
    EXPECT_EQ(a::integer(json::array(), "N"), 0);
    // Each key holds the wrong kind of value: a bare string for a reference, a single object for a
    // list, a number for text, a string for an integer. The key is also the text expected in the
    // error.
    const std::pair<const char*, std::function<void()>> bad[] = {
        {"BadRef", [&] { a::ref(v, "BadRef", r); }},    {"BadList", [&] { a::refs(v, "BadList", r); }},
        {"BadText", [&] { a::text(v, "BadText"); }},    {"BadN", [&] { a::integer(v, "BadN"); }}};
    for (const auto& [key, call] : bad) {
        try {
            call();
            // ADD_FAILURE() records the miss without leaving the test, so the remaining cases
            // still run.
            ADD_FAILURE() << key;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
        }
    }
}
