// Rendering the demo scene headless with SDL's software renderer.
#include <benchmark/benchmark.h>

#include "engine/render/renderer.hpp"
#include "engine/scene/scene.hpp"
#include "engine/scene/sprite.hpp"

using namespace engine;

// From nothing cached to the first drawn frame: read the scene file, load and rasterise its
// sprites, make the renderer and its font, lay out, draw.
static void BM_ColdStartToFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        engine::scene::sprites().clear();
        auto demo = engine::scene::Scene::load("demo");
        engine::scene::Scene* s = demo.get();
        auto r = engine::render::SdlRenderer::headless(540, 960);
        engine::ui::Layout layout;
        layout.update(std::span<engine::scene::Scene* const>(&s, 1), r->size());
        r->draw(layout);
        benchmark::DoNotOptimize(r->cached_textures());
    }
}
BENCHMARK(BM_ColdStartToFirstFrame)->Unit(benchmark::kMillisecond);

// One steady frame: lay out and draw (textures cached), at the default window size and at the
// full reference resolution.
static void BM_DemoFrame(benchmark::State& state) {
    int w = int(state.range(0)), h = w * 16 / 9;
    auto demo = engine::scene::Scene::load("demo");
    engine::scene::Scene* s = demo.get();
    auto r = engine::render::SdlRenderer::headless(w, h);
    engine::ui::Layout layout;
    layout.update(std::span<engine::scene::Scene* const>(&s, 1), r->size());
    r->draw(layout);
    for (auto _ : state) {
        s->update(1.0f / 60);
        layout.update(std::span<engine::scene::Scene* const>(&s, 1), r->size());
        r->draw(layout);
        r->present();
    }
}
BENCHMARK(BM_DemoFrame)->Arg(540)->Arg(1080)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
