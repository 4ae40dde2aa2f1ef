#pragma once
// Drawing what ui::Layout laid out: world sprites (by sorting order), then canvases. Images with
// colour, alpha, fill amount and rotation (rotation about y draws as the horizontal squash of a
// card turning over), texts (DejaVu Sans through SDL2_ttf), input fields, sprite masks (as clip
// rectangles), particle bursts and canvas-group alpha.
//
// SdlRenderer draws into a window (vsync, resizable portrait, high-DPI aware) or, headless, into
// a memory surface through SDL's software renderer; both can write the last frame as a PNG.
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "engine/core/types.hpp"
#include "engine/ui/layout.hpp"

struct SDL_Window;

namespace engine::render {

struct RenderError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Renderer {
public:
    virtual ~Renderer() = default;
    // Output size in pixels; lay out for this size.
    virtual Vec2 size() const = 0;
    // Clears to the layout's camera background and draws one frame.
    virtual void draw(const ui::Layout& layout) = 0;
    virtual void present() = 0;
    // Writes the last drawn frame; false (and a logged error) on failure.
    virtual bool write_png(const std::string& path) = 0;
};

struct WindowOptions {
    std::string title = "Kivo";
    int width = 540, height = 960;  // window units; the drawable may be larger on high-DPI screens
    bool vsync = true;
    bool resizable = true;
};

class SdlRenderer final : public Renderer {
public:
    // Throws RenderError when there is no display or SDL cannot make a renderer.
    static std::unique_ptr<SdlRenderer> open_window(const WindowOptions& options = {});
    // An off-screen w x h software surface; needs no display.
    static std::unique_ptr<SdlRenderer> headless(int width, int height);
    ~SdlRenderer() override;

    Vec2 size() const override;
    void draw(const ui::Layout& layout) override;
    void present() override;
    bool write_png(const std::string& path) override;

    bool is_headless() const;
    SDL_Window* window() const;
    // Drawable pixels per window unit (pointer events come in window units).
    float pixel_ratio() const;
    // Textures and text images currently cached.
    std::size_t cached_textures() const;

    struct Impl;

private:
    explicit SdlRenderer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Lays the scenes out for width x height, renders them off-screen and writes a PNG: what a
// player would see. False (logged) on failure.
bool screenshot(std::span<scene::Scene* const> scenes, int width, int height, const std::string& path);

}  // namespace engine::render
