// Velmora hot paths: raising a global event, setting a resource. Heap allocations per call are
// reported as a counter ("allocs"); both should be 0 in steady state.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/ecs_alloc_counter.hpp"
#include "engine/platform/preferences.hpp"
#include "velmora/events/global_events.hpp"
#include "velmora/resources/name_hash.hpp"
#include "velmora/resources/resources.hpp"
#include "velmora/sound/sound_system.hpp"
#include "engine/async/scheduler.hpp"
#include "velmora/generated/enums.hpp"

namespace {

struct Sink {
    long long n = 0;
    void Hit() { ++n; }
    void Count(std::int32_t v) { n += v; }
};

void BM_GlobalEventInvoke8Handlers(benchmark::State& state) {
    velmora::DebugSettings::SetInstance(std::make_shared<velmora::DebugSettings>());
    velmora::GlobalEventsSystem events;
    events.Initialize();
    Sink sinks[8];
    for (auto& s : sinks) events.Subscribe(velmora::GlobalEventType::XPChanged, velmora::Action<>(&s, &Sink::Hit));
    const long long before = kivo::bench::allocations();
    for (auto _ : state) events.Invoke(velmora::GlobalEventType::XPChanged);
    state.counters["allocs"] = benchmark::Counter(double(kivo::bench::allocations() - before), benchmark::Counter::kAvgIterations);
    benchmark::DoNotOptimize(sinks[7].n);
}
BENCHMARK(BM_GlobalEventInvoke8Handlers);

void BM_IntResourceSet4Listeners(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / "velmora-bench-prefs";
    engine::platform::preferences().open(dir / "preferences.json");
    velmora::DebugSettings::SetInstance(std::make_shared<velmora::DebugSettings>());
    velmora::ResourcesSystem system;
    velmora::Xp xp(&system);
    xp.Initialize();
    Sink sinks[4];
    for (auto& s : sinks) xp.OnResourceCountChanged.add(velmora::Action<std::int32_t>(&s, &Sink::Count));
    system.Int().Set(velmora::ResourceType::Xp, 1);  // the preferences entry exists from here on
    std::int32_t v = 0;
    const long long before = kivo::bench::allocations();
    for (auto _ : state) system.Int().Set(velmora::ResourceType::Xp, ++v);
    state.counters["allocs"] = benchmark::Counter(double(kivo::bench::allocations() - before), benchmark::Counter::kAvgIterations);
    benchmark::DoNotOptimize(sinks[3].n);
    engine::platform::preferences().delete_all();
    engine::platform::preferences().save();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_IntResourceSet4Listeners);

// 100 effect requests in one frame, then the frames that play them: the cost of the requests
// (queueing) and of one frame of the effect player.
void BM_SoundSystem100EffectsInOneFrame(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / "velmora-bench-sound";
    engine::platform::preferences().open(dir / "preferences.json");
    auto settings = std::make_shared<velmora::SoundSettings>();
    settings->sounds.push_back({"Click", {"click"}, 1.f});
    velmora::SoundSettings::SetInstance(settings);
    auto engine = engine::audio::make_silent_engine();
    velmora::SoundSystem sound(velmora::AudioSources::Create(*engine));
    sound.Initialize();
    engine->preload("click");
    auto& sched = engine::async::Scheduler::main();
    const auto click = static_cast<velmora::Sound>(velmora::name_hash("Click"));
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) sound.PlaySound(click);
        sched.pump(1.0 / 60, 1.0 / 60);  // one frame of the player
        state.PauseTiming();
        while (sound.QueueSize() > 0) sched.pump(0.6, 0.6);  // drain (stale requests are dropped)
        state.ResumeTiming();
    }
    velmora::SoundSettings::Unload();
    engine::platform::preferences().delete_all();
    engine::platform::preferences().save();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SoundSystem100EffectsInOneFrame);

}  // namespace

BENCHMARK_MAIN();
