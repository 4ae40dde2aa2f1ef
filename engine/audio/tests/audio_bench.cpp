#include <benchmark/benchmark.h>

#include <vector>

#include "engine/audio/engine.hpp"
#include "engine/audio/synth.hpp"

using namespace kivo::audio;

// Cold start cost of the whole sound set (effects and music are rendered lazily in the game).
static void BM_SynthesizeAll(benchmark::State& st) {
    for (auto _ : st)
        for (auto name : synth_clip_names()) benchmark::DoNotOptimize(synthesize(name));
}
BENCHMARK(BM_SynthesizeAll)->Unit(benchmark::kMillisecond);

static void BM_SynthesizeEffects(benchmark::State& st) {
    for (auto _ : st)
        for (auto name : synth_clip_names())
            if (!name.starts_with("music_")) benchmark::DoNotOptimize(synthesize(name));
}
BENCHMARK(BM_SynthesizeEffects)->Unit(benchmark::kMillisecond);

// What the frame pays for audio at start: an engine and the first effect played.
static void BM_ColdStartFirstEffect(benchmark::State& st) {
    for (auto _ : st) {
        auto e = make_silent_engine();
        benchmark::DoNotOptimize(e->play("click"));
    }
}
BENCHMARK(BM_ColdStartFirstEffect)->Unit(benchmark::kMicrosecond);

static void BM_SynthesizeOneMusicPiece(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(synthesize("music_main"));
}
BENCHMARK(BM_SynthesizeOneMusicPiece)->Unit(benchmark::kMillisecond);

// One 1024-frame device buffer with two music beds and a handful of effects playing.
static void BM_Mix1024(benchmark::State& st) {
    auto e = make_silent_engine();
    std::vector<Source> sources;
    for (auto name : {"music_main", "music_temple"}) {
        Source s = e->create_source("Music");
        s.set_clip(e->clip(name));
        s.set_loop(true);
        s.play();
        sources.push_back(s);
    }
    for (auto name : {"coin", "hit", "win", "click", "match", "eat"}) {
        Source s = e->create_source();
        s.set_clip(e->clip(name));
        s.set_loop(true);
        s.set_pitch(1.3f);
        s.play();
        sources.push_back(s);
    }
    std::vector<float> buf(2048);
    for (auto _ : st) {
        e->render(buf.data(), 1024);
        benchmark::DoNotOptimize(buf.data());
    }
}
BENCHMARK(BM_Mix1024)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
