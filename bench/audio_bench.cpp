#include <benchmark/benchmark.h>

#include <vector>

#include "engine/audio/engine.hpp"
#include "engine/audio/synth.hpp"

using namespace engine::audio;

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

// A 10 ms block (441 frames at 44.1 kHz) with the game's three damping pairs mid-fade (the room
// music against the temple, Memory and Training music, all six looping) and 8 effects. The
// "core_share" counter is the block's mixing time over its 10 ms of sound.
static void BM_Mix10msThreeDampingPairsEightEffects(benchmark::State& st) {
    auto e = make_silent_engine(44100);
    e->mixer().add_group("MemoryMusic", "MemoryMusicVolume", "Music");
    e->mixer().add_group("TrainingMusic", "TrainingMusicVolume", "Music");
    std::vector<Source> sources;
    const std::pair<const char*, const char*> music[] = {
        {"music_main", "Music"},         {"music_temple", "Music"},   {"music_main", "Music"},
        {"music_memory", "MemoryMusic"}, {"music_main", "Music"},     {"music_training", "TrainingMusic"}};
    for (auto [name, group] : music) {
        Source s = e->create_source(group);
        s.set_clip(e->clip(name));
        s.set_loop(true);
        s.set_volume(0.25f);
        s.play();
        sources.push_back(s);
    }
    for (auto name : {"coin", "hit", "win", "click", "match", "eat", "card_flip", "kivo_happy"}) {
        Source s = e->create_source();
        s.set_clip(e->clip(name));
        s.set_loop(true);
        s.play();
        sources.push_back(s);
    }
    std::vector<float> buf(2 * 441);
    float v = 0;
    for (auto _ : st) {
        // the fades move every block
        v = v >= 0.45f ? 0 : v + 0.001f;
        for (std::size_t i = 0; i < 6; ++i) sources[i].set_volume(i % 2 ? v : 0.45f - v);
        e->render(buf.data(), 441);
        benchmark::DoNotOptimize(buf.data());
    }
    // CPU seconds per second of sound: 0.05 would be 5% of one core.
    st.counters["core_share"] =
        benchmark::Counter(0.01, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Mix10msThreeDampingPairsEightEffects)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
