/*
 * Renders scenes into PNG files without a window, reads the files back through cairo and compares
 * chosen pixels with expected colours, so the checks cover layout, drawing and file writing
 * together. Canvas points become pixels through px(), whose halving holds only for 540x960 shots.
 * The popup test drives layout, clicks and drawing itself, in that order, while the others let
 * render::screenshot do the work.
 */
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "engine/render/renderer.hpp"
#include "engine/scene/scene.hpp"
#include "engine/scene/sprite.hpp"
#include "engine/ui/event_system.hpp"

using namespace engine;

namespace {

struct Png {
    cairo_surface_t* s = nullptr;
    // On failure cairo returns an error surface, not null, so ok() can report it and the
    // destructor can still destroy it.
    explicit Png(const std::string& path) : s(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Png() { cairo_surface_destroy(s); }
    bool ok() const { return cairo_surface_status(s) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(s); }
    int height() const { return cairo_image_surface_get_height(s); }
    std::uint32_t at(int x, int y) const {
        // The stride counts bytes and may exceed width * 4, so the row is found on the byte
        // pointer before the cast to pixels. The mask then drops the top byte, leaving 0xRRGGBB.
        auto* row = cairo_image_surface_get_data(s) + std::size_t(y) * cairo_image_surface_get_stride(s);
        return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
    }
};

// Canvas point -> pixel of a 540x960 shot (half the 1080x1920 canvas).
std::pair<int, int> px(float cx, float cy) { return {int(270 + cx / 2), int(480 - cy / 2)}; }

// Compares each channel separately; the casts to int keep a negative difference from wrapping
// around.
bool near(std::uint32_t a, std::uint32_t b, int tol = 4) {
    for (int sh : {0, 8, 16})
        if (std::abs(int((a >> sh) & 0xFF) - int((b >> sh) & 0xFF)) > tol) return false;
    return true;
}

std::string hex(std::uint32_t c) {
    // Exactly fits '#', six digits and the terminator, so c must stay within 24 bits, as at()
    // ensures.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06X", c);
    return buf;
}

struct DemoShot : ::testing::Test {
    // The process id keeps test processes running at the same time out of each other's files.
    std::string dir = (std::filesystem::temp_directory_path() / ("kivo_render_" + std::to_string(::getpid()))).string();
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(DemoShot, OffscreenRenderShowsWhatThePlayerSees) {
    auto demo = scene::Scene::load("demo");
    scene::Scene* s = demo.get();
    std::string path = dir + "/demo.png";
    ASSERT_TRUE(render::screenshot(std::span<scene::Scene* const>(&s, 1), 540, 960, path));
    Png png(path);
    ASSERT_TRUE(png.ok());
    ASSERT_EQ(png.width(), 540);
    ASSERT_EQ(png.height(), 960);

    struct Case {
        const char* what;
        float cx, cy;
        std::uint32_t colour;
    } cases[] = {
        {"flat image colour", -380, 330, 0x7ED9B0},
        {"filled half of the bar", -150, 560, 0xFF7F6E},
        {"empty half of the bar", 150, 560, 0xE8E0F5},
        {"sky behind a card turned 60 degrees (drawn half as wide)", -400 + 50, 130, 0xBFE8FF},
    };
    for (auto& c : cases) {
        // The first case, (-380, 330), becomes pixel (270 - 190, 480 - 165) = (80, 315).
        auto [x, y] = px(c.cx, c.cy);
        EXPECT_TRUE(near(png.at(x, y), c.colour)) << c.what << ": " << hex(png.at(x, y)) << " at " << x << "," << y;
    }
    // Without this check the sky sample above would also pass if the card were missing.
    auto [cx, cy] = px(-400, 130);
    EXPECT_FALSE(near(png.at(cx, cy), 0xBFE8FF)) << "the turned card itself is drawn";

    // The label draws ink-coloured glyphs inside its rectangle, and only part of it.
    auto [x0, y0] = px(20 - 250, 330 + 60);
    // Pixel y grows downwards, so the upper canvas edge gives y0: the box runs from (155, 285) to
    // (405, 345), 15000 pixels, of which more than 300 and fewer than 7500 must be ink.
    auto [x1, y1] = px(20 + 250, 330 - 60);
    int ink = 0, total = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++total)
            if (near(png.at(x, y), 0x3B2F4A, 24)) ++ink;
    EXPECT_GT(ink, 300);
    EXPECT_LT(ink, total / 2);
}

TEST_F(DemoShot, NavigationShowsThePopupOverTheScene) {
    auto demo = scene::Scene::load("demo");
    scene::Scene* s = demo.get();
    auto r = render::SdlRenderer::headless(540, 960);
    ui::Layout layout;
    ui::EventSystem events(layout);
    layout.update(std::span<scene::Scene* const>(&s, 1), r->size());
    ASSERT_TRUE(events.click(*s->find("Canvas/Header/InfoButton")));
    s->update(0.5f);  // past the fade-in
    // The click changed what is on show, so the layout is computed again before drawing and before
    // the last click is tested against it.
    layout.update(std::span<scene::Scene* const>(&s, 1), r->size());
    r->draw(layout);
    std::string path = dir + "/popup.png";
    ASSERT_TRUE(r->write_png(path));
    Png png(path);
    auto [x, y] = px(-380, 330);
    std::uint32_t c = png.at(x, y);
    EXPECT_FALSE(near(c, 0x7ED9B0)) << "the swatch is dimmed: " << hex(c);
    // A mere difference could also mean a brighter swatch; green below 0xD9 shows it got darker.
    EXPECT_LT((c >> 8) & 0xFF, 0xD9);
    EXPECT_FALSE(events.click(*s->find("Canvas/PlayButton")));  // the dim layer covers it now
}

}  // namespace

namespace {

TEST(Sprites, PngFilesLoadToo) {
    auto root = std::filesystem::temp_directory_path() / ("kivo_png_" + std::to_string(::getpid()));
    scene::Scene s("png");
    s.camera.background = Color::hex("#FF7F6E");
    scene::Scene* sp = &s;
    ASSERT_TRUE(render::screenshot(std::span<scene::Scene* const>(&sp, 1), 20, 10, (root / "Shots" / "Coral.png").string()));
    scene::SpriteLibrary lib(root);
    const scene::Sprite* png = lib.load("Shots/Coral");
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(png->size(), (Vec2{20, 10}));
    const scene::Raster& r = png->raster(20, 10);
    // First, middle and last pixel; for a 20x10 raster these are indices 0, 110 and 199.
    for (std::size_t i : {std::size_t(0), std::size_t(r.height / 2 * r.width + r.width / 2), r.pixels.size() - 1})
        EXPECT_EQ(r.pixels[i], 0xFFFF7F6Eu) << i;
    EXPECT_EQ(lib.load_folder("Shots").size(), 1u);
    std::filesystem::remove_all(root);
}

}  // namespace

// A round sprite in a wide rect: preserveAspect keeps it a circle inside the rect, cover fills
// the rect with the circle's middle band; neither may squash it into an ellipse.
TEST(Sprites, AspectKeepingImagesAreNeverDrawnStretched) {
    auto s = scene::Scene::parse("aspect", R"({"camera": {"background": "#000000"}, "objects": [{"name": "C", "canvas": {}, "children": [
      {"name": "Keep", "position": [0, 500], "rect": {"size": [600, 200]}, "image": {"sprite": "UI/Dot", "preserveAspect": true}},
      {"name": "Cover", "position": [0, -300], "rect": {"size": [600, 200]}, "image": {"sprite": "UI/Dot", "cover": true}}]}]})");
    std::string path = (std::filesystem::temp_directory_path() / ("kivo_aspect_" + std::to_string(::getpid()) + ".png")).string();
    scene::Scene* p = s.get();
    ASSERT_TRUE(render::screenshot(std::span<scene::Scene* const>(&p, 1), 540, 960, path));
    Png png(path);
    ASSERT_TRUE(png.ok());
    auto white = [&](int x, int y) { return near(png.at(x, y), 0xFFFFFF, 60); };
    // Counts the whole row, so only one white shape may cross it; one pixel is two canvas units.
    auto span_x = [&](float cy) {  // white pixels along a canvas row, in canvas units
        int n = 0;
        for (int x = 0; x < png.width(); ++x) n += white(x, px(0, cy).second);
        return n * 2.0f;
    };
    // cy0 is the lower canvas edge and cy1 the upper, so the loop starts from cy1: 380 to 620
    // scans pixel rows 170 to 290.
    auto span_y = [&](float cx, float cy0, float cy1) {
        int n = 0;
        for (int y = px(0, cy1).second; y <= px(0, cy0).second; ++y) n += white(px(cx, 0).first, y);
        return n * 2.0f;
    };
    // The dot's circle spans 15/16 of its box. Contained: a 187.5 circle, as tall as wide.
    EXPECT_NEAR(span_x(500), 187.5f, 8);
    EXPECT_NEAR(span_y(0, 380, 620), 187.5f, 8);
    // Covered: a 562.5 circle cut to the rect; 90 units above the middle it is still 532 wide
    // (a squashed ellipse would be about 160 there).
    EXPECT_NEAR(span_x(-300), 562.5f, 8);
    // The chord of a circle of radius 281.25 at height 90 is 2 * sqrt(281.25² - 90²), about 532.
    EXPECT_NEAR(span_x(-300 + 90), 532.0f, 10);
    // The scan reaches 20 units past the rect at both ends, so uncropped drawing would measure
    // about 240.
    EXPECT_NEAR(span_y(0, -420, -180), 200.0f, 6);  // cropped to the rect
    std::filesystem::remove(path);
}
