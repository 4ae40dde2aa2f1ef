// One frame of SceneAudio::update over a scene of many audio sources, most idle, some playing
// with a volume that changes every frame (a fade).
#include <benchmark/benchmark.h>

#include <string>

#include "engine/audio/engine.hpp"
#include "engine/audio/scene_audio.hpp"
#include "engine/scene/scene.hpp"

using namespace engine;

// Of the n sources, those at indices divisible by 8 play, so 8 of 64 or 64 of 512. The clip lasts
// one second (1000 samples at 1000 Hz) and must loop, or those sources would run out partway
// through the measurement.
static void BM_SceneAudioUpdate(benchmark::State& state) {
    const int n = int(state.range(0));
    auto engine = audio::make_silent_engine();
    auto clip = std::make_shared<audio::Clip>();
    clip->name = "tone";
    clip->sample_rate = 1000;
    clip->samples.assign(1000, 0.1f);
    engine->add_clip(clip);
    scene::Scene s("bench");
    scene::Object& root = s.add_root("Root");
    for (int i = 0; i < n; ++i) {
        std::string name = "G";
        name += std::to_string(i);
        scene::Object& group = root.add_child(std::move(name));
        scene::Object& o = group.add_child("S");
        o.audio.emplace();
        o.audio->clip = "tone";
        o.audio->loop = true;
        if (i % 8 == 0) o.audio->play();
    }
    audio::SceneAudio sa(*engine);
    sa.attach(s);
    float v = 0;
    for (auto _ : state) {
        // Climbs by 0.01 and drops back to 0.1 once past 0.9, so no two consecutive updates see
        // the same volume.
        v = v > 0.9f ? 0.1f : v + 0.01f;
        for (int i = 0; i < n; i += 8) root.child(std::size_t(i))->child(0)->audio->volume = v;
        sa.update(1.0 / 60);
    }
    // Idle sources count as items too, so the reported rate is sources visited per second.
    state.SetItemsProcessed(state.iterations() * n);
    sa.detach(s);
}
BENCHMARK(BM_SceneAudioUpdate)->Arg(64)->Arg(512);

BENCHMARK_MAIN();
