// Entity world figures: filter iteration, add+delete, a 54-system frame, and heap
// allocations per frame in steady state (counted by replacing operator new).
#include <benchmark/benchmark.h>

#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/ecs_alloc_counter.hpp"
#include "engine/ecs/ecs.hpp"

using namespace engine::ecs;

namespace {

// Times the entity world against plain arrays doing the same work, then a whole frame of systems.
// Each benchmark builds its data before the timed loop, so setup is not counted, and loops that
// write to memory end a pass with a barrier that keeps the writes from being optimised away.
// Per-item figures come from a rate counter that is inverted: items per second become seconds per
// item. The frame benchmark also reads the allocation counter before and after its loop.
struct Pos {
    float x, y;
};
struct Vel {
    float x, y;
};
struct Tag {};

// Each N is a separate type and so has its own pool, which gives the frame benchmark twelve
// components from one definition.
template <int N>
struct C {
    int v;
};

void BM_FilterIterateTwoComponents(benchmark::State& state) {
    const int n = int(state.range(0));
    World w;
    auto& pos = w.pool<Pos>();
    auto& vel = w.pool<Vel>();
    for (int i = 0; i < n; ++i) {
        Entity e = w.new_entity();
        pos.add(e) = {float(i), 0};
        vel.add(e) = {1, 2};
    }
    auto& f = w.filter<Include<Pos, Vel>>();
    for (auto _ : state) {
        for (Entity e : f) {
            // Both records are looked up by entity on every step; this is the cost that the typed
            // walk below is compared with.
            Pos& p = pos.get(e);
            const Vel& v = vel.get(e);
            p.x += v.x;
            p.y += v.y;
        }
        benchmark::ClobberMemory();
    }
    // With 10000 entities, a pass of 20 microseconds would be shown as 2 ns.
    state.counters["ns_per_entity"] = benchmark::Counter(
        double(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FilterIterateTwoComponents)->Arg(10000);

// The same walk through the typed path: the filter hands over the records it keeps.
void BM_FilterEachTwoComponents(benchmark::State& state) {
    const int n = int(state.range(0));
    World w;
    auto& pos = w.pool<Pos>();
    auto& vel = w.pool<Vel>();
    for (int i = 0; i < n; ++i) {
        Entity e = w.new_entity();
        pos.add(e) = {float(i), 0};
        vel.add(e) = {1, 2};
    }
    auto& f = w.filter<Include<Pos, Vel>>();
    for (auto _ : state) {
        f.each<Pos, const Vel>([](Entity, Pos& p, const Vel& v) {
            p.x += v.x;
            p.y += v.y;
        });
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_entity"] = benchmark::Counter(
        double(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FilterEachTwoComponents)->Arg(10000);

// Baseline for the two above on the same (shared, loaded) machine: two plain arrays.
void BM_PlainArraysTwoComponents(benchmark::State& state) {
    const int n = int(state.range(0));
    std::vector<Pos> pos(n);
    std::vector<Vel> vel(n, Vel{1, 2});
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            pos[i].x += vel[i].x;
            pos[i].y += vel[i].y;
        }
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_entity"] = benchmark::Counter(
        double(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainArraysTwoComponents)->Arg(10000);

// The second argument is the number of filters watching Vel: 0, 1 or 2. The difference between the
// runs is what keeping those filters up to date costs.
void BM_AddDeleteComponent(benchmark::State& state) {
    const int n = int(state.range(0));
    World w;
    std::vector<Entity> es;
    for (int i = 0; i < n; ++i) {
        Entity e = w.new_entity();
        w.pool<Pos>().add(e);
        es.push_back(e);
    }
    // Filters watching the type, as in the game (a consumer and an exclusion).
    if (state.range(1) > 0) w.filter<Include<Pos, Vel>>();
    // With both filters present, adding Vel moves an entity into the first and out of this one,
    // and deleting it does the reverse.
    if (state.range(1) > 1) w.filter<Include<Pos>, Exclude<Vel>>();
    auto& vel = w.pool<Vel>();
    for (auto _ : state) {
        for (Entity e : es) vel.add(e).x = 1;
        // Every Vel is removed again, so each pass starts from the same world and add never meets
        // an entity that already has one.
        for (Entity e : es) vel.del(e);
    }
    state.counters["ns_per_pair"] = benchmark::Counter(
        double(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AddDeleteComponent)->ArgNames({"entities", "filters"})->Args({10000, 0})->Args({10000, 1})->Args({10000, 2});

// Baseline for add+delete: the least one watching filter must do, a plain sparse set
// (insert at the back, swap-remove), plus writing the record into a plain array.
void BM_PlainSparseSetAddDelete(benchmark::State& state) {
    const int n = int(state.range(0));
    std::vector<Vel> vel(n);
    // sparse holds the position in dense plus one, so 0 can mean absent.
    std::vector<std::uint32_t> dense, sparse(n, 0);
    dense.reserve(n);
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            vel[i].x = 1;
            dense.push_back(std::uint32_t(i));
            sparse[i] = std::uint32_t(dense.size());
        }
        for (int i = 0; i < n; ++i) {
            // Swap-remove: with dense 0, 1, 2, removing 0 moves 2 to the front, leaving 2, 1, and
            // sparse[2] becomes 1.
            const std::uint32_t at = sparse[i] - 1, last = dense.back();
            dense[at] = last;
            sparse[last] = at + 1;
            dense.pop_back();
            // Must follow the write to sparse[last]: when the removed item is itself the last one,
            // both lines touch the same slot and it has to end as 0.
            sparse[i] = 0;
            vel[i] = {};
        }
        benchmark::DoNotOptimize(dense.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_pair"] = benchmark::Counter(
        double(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainSparseSetAddDelete)->Arg(10000);

// 54 systems over a 300-entity world, each iterating its own filter; some add and delete
// request markers, one handles widget events, as the game's schedule does.
template <int K>
struct Iterate : System {
    Filter* f = nullptr;
    // The two included types are never the same, as K and K + 3 differ modulo 8, and the excluded
    // one comes from 8 to 11, so it cannot clash with them. K = 6 asks for C<6> and C<1> without
    // C<10>.
    void init(Systems& s) override { f = &s.world().filter<Include<C<K % 8>, C<(K + 3) % 8>>, Exclude<C<8 + K % 4>>>(); }
    void run(Systems& s) override {
        auto& a = s.world().pool<C<K % 8>>();
        for (Entity e : *f) a.get(e).v += K;
    }
};
// Tags every tenth entity that has C<0>. Consumer must run later in the same frame, or the next
// frame would add a Tag to entities that still carry one.
struct Requester : System {
    Filter* f = nullptr;
    void init(Systems& s) override { f = &s.world().filter<Include<C<0>>>(); }
    void run(Systems& s) override {
        auto& req = s.world().pool<Tag>();
        int i = 0;
        for (Entity e : *f)
            if (++i % 10 == 0) req.add(e);
    }
};
struct Consumer : System {
    Filter* f = nullptr;
    void init(Systems& s) override { f = &s.world().filter<Include<Tag>>(); }
    void run(Systems& s) override {
        auto& req = s.world().pool<Tag>();
        // Removes the very component the filter is built on while walking it, so the filter has to
        // tolerate losing the current entity.
        for (Entity e : *f) req.del(e);
    }
};
// Binds one handler as a member function and one as a lambda, so both forms are part of the
// measured frame.
struct Input : UiSystem {
    int clicks = 0;
    void init(Systems&) override {
        on(EventKind::Click, "PlayButton", &Input::OnClickPlay);
        on(EventKind::Press, "TrainingManual", [this](const UiEvent&) { ++clicks; });
    }
    void OnClickPlay(const UiEvent&) { ++clicks; }
};

template <int... K>
void add_iterators(Systems& s, std::integer_sequence<int, K...>) {
    (s.emplace<Iterate<K>>(), ...);
}

template <int N>
void add_components(World& w, Entity e, int i) {
    // Leaves the component out for one entity in N + 2: every second for C<0>, one in ten for
    // C<8>. As C<8> to C<11> are common and the iterating systems exclude them, each such filter
    // keeps at most 30 of the 300 entities.
    if ((i + N) % (N + 2) != 0) w.pool<C<N>>().add(e).v = i;
}
template <int... N>
void add_all(World& w, Entity e, int i, std::integer_sequence<int, N...>) {
    (add_components<N>(w, e, i), ...);
}

void BM_Frame54Systems(benchmark::State& state) {
    World w;
    for (int i = 0; i < 300; ++i) add_all(w, w.new_entity(), i, std::make_integer_sequence<int, 12>{});
    Systems s(w);
    s.emplace<Input>();
    s.emplace<Requester>();
    // 50 iterating systems, with two Inputs, a Requester and a Consumer, make the 54.
    add_iterators(s, std::make_integer_sequence<int, 50>{});
    s.emplace<Consumer>();
    s.emplace<Input>();
    // Must come before the first frame: the systems' filter pointers are null and no handlers are
    // bound until then.
    s.init();
    auto frame = [&] {
        // The events are queued before the run so that the Input systems have something to handle
        // in each frame.
        emit_widget_event(w, EventKind::Click, "PlayButton", nullptr, {10, 20});
        emit_widget_event(w, EventKind::Press, "TrainingManual", nullptr, {10, 20}, 1);
        s.run();
    };
    for (int i = 0; i < 100; ++i) frame();  // warm up: pools and queues reach their size
    // Read after the warm-up, so growth of pools and queues in the first frames is not charged to
    // the steady state.
    const long long before = kivo::bench::allocations();
    for (auto _ : state) frame();
    const long long allocs = kivo::bench::allocations() - before;
    state.counters["systems"] = double(s.size());
    state.counters["allocs_per_frame"] = double(allocs) / double(state.iterations());
}
BENCHMARK(BM_Frame54Systems)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
