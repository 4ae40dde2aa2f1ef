// The window path on SDL's offscreen video driver (no display needed). Its own binary: the
// video driver's GL loader leaks at exit, which the sanitized build would report.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "engine/render/renderer.hpp"
#include "engine/scene/scene.hpp"

using namespace engine;

namespace {

bool near(std::uint32_t a, std::uint32_t b, int tol = 4) {
    for (int sh : {0, 8, 16})
        if (std::abs(int((a >> sh) & 0xFF) - int((b >> sh) & 0xFF)) > tol) return false;
    return true;
}

TEST(Window, DrawsThroughTheWindowPathWithoutADisplay) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);  // the path taken on machines without a GPU
    std::unique_ptr<render::SdlRenderer> w;
    try {
        w = render::SdlRenderer::open_window({"Kivo test", 270, 480, false, true});
    } catch (const render::RenderError& e) {
        GTEST_SKIP() << e.what();
    }
    EXPECT_FALSE(w->is_headless());
    EXPECT_EQ(w->size(), (Vec2{270, 480}));
    auto demo = scene::Scene::load("demo");
    scene::Scene* s = demo.get();
    ui::Layout layout;
    layout.update(std::span<scene::Scene* const>(&s, 1), w->size());
    w->draw(layout);
    std::string path = (std::filesystem::temp_directory_path() / ("kivo_window_" + std::to_string(::getpid()) + ".png")).string();
    ASSERT_TRUE(w->write_png(path));
    w->present();
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    std::filesystem::remove(path);
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    int x = 135 - 380 / 4, y = 240 - 330 / 4;  // the demo's mint swatch at quarter scale
    auto* row = cairo_image_surface_get_data(png) + std::size_t(y) * cairo_image_surface_get_stride(png);
    EXPECT_TRUE(near(reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF, 0x7ED9B0));
    cairo_surface_destroy(png);
}

}  // namespace
