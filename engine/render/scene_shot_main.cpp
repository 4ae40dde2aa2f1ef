// kivo-scene-shot SCENE OUT.png [WIDTH HEIGHT [SECONDS]]: renders a scene file off-screen into a
// PNG, after SECONDS of scene time (particles, fades), so authors can see their scene.
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <string>

#include "engine/render/renderer.hpp"
#include "engine/scene/scene.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        spdlog::error("usage: kivo-scene-shot SCENE OUT.png [WIDTH HEIGHT [SECONDS]]");
        return 2;
    }
    int w = argc > 4 ? std::atoi(argv[3]) : 540;
    int h = argc > 4 ? std::atoi(argv[4]) : 960;
    double seconds = argc > 5 ? std::atof(argv[5]) : 0.0;
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192) {
        spdlog::error("size {}x{} is out of range (1..8192)", w, h);
        return 2;
    }
    try {
        auto s = engine::scene::Scene::load(argv[1]);
        for (double t = 0; t < seconds; t += 1.0 / 60) s->update(1.0f / 60);
        engine::scene::Scene* p = s.get();
        return engine::render::screenshot(std::span<engine::scene::Scene* const>(&p, 1), w, h, argv[2]) ? 0 : 1;
    } catch (const std::exception& e) {
        spdlog::error("{}", e.what());
        return 1;
    }
}
