// Layout and hit testing of a UI of 500 objects.
#include <benchmark/benchmark.h>

#include "engine/ui/event_system.hpp"
#include "engine/ui/layout.hpp"

using namespace engine;

// Builds one canvas holding the panels, each with a single grid whose children are image buttons.
// The object count is 1 + panels * (2 + per_panel), where the 2 stands for the panel and its grid.
static std::unique_ptr<engine::scene::Scene> make_ui(int panels, int per_panel) {
    auto s = std::make_unique<engine::scene::Scene>("bench");
    auto& canvas = s->add_root("Canvas");
    canvas.canvas = engine::scene::Canvas{};
    for (int p = 0; p < panels; ++p) {
        auto& panel = canvas.add_child("Panel" + std::to_string(p));
        panel.rect.size = {1000, 1800};
        panel.image = engine::scene::Image{};
        auto& grid = panel.add_child("Grid");
        grid.rect.size = {1000, 1000};
        grid.grid = engine::scene::GridLayout{{150, 150}, {10, 10}, 6};
        for (int i = 0; i < per_panel; ++i) {
            auto& b = grid.add_child("Item" + std::to_string(i));
            b.image = engine::scene::Image{};
            b.button = engine::scene::Button{};
            b.widget = "Item";
        }
    }
    return s;
}

static void BM_LayoutAndHitTest500(benchmark::State& state) {
    auto s = make_ui(10, 48);  // 1 + 10 * (2 + 48) = 501 objects
    engine::scene::Scene* sp = s.get();
    engine::ui::Layout layout;
    // The event system is built on this layout object, so the layout has to be declared first and
    // outlive it.
    engine::ui::EventSystem events(layout);
    int n = 0;
    events.set_sink([&](const engine::ui::WidgetEvent&) { ++n; });
    for (auto _ : state) {
        // The layout is refreshed before the press, so the hit test works on current rectangles.
        // Press and release share one point and one pointer id.
        layout.update(std::span<engine::scene::Scene* const>(&sp, 1), {1080, 1920});
        events.pointer_down(-1, {300, 700});
        events.pointer_up(-1, {300, 700});
    }
    benchmark::DoNotOptimize(n);
    state.counters["objects"] = double(layout.ui_items().size());
}
BENCHMARK(BM_LayoutAndHitTest500)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
