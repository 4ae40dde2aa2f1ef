/*
 * Draws a laid-out scene through SDL's 2D renderer. SdlRenderer::draw walks the world items and
 * then the UI items, sets the clip rectangle of each and calls draw_object, which draws sprites
 * itself and leaves images, texts and particles to their own routines; these end in quad, which
 * sends two triangles to SDL. Sprites, texts and shapes are turned into textures and kept in
 * Impl's caches, which die with the renderer. A window and an off-screen surface share this
 * drawing path, and write_png reads the finished frame back through cairo.
 */
#include <SDL.h>
#include <SDL_ttf.h>
#include <cairo.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unordered_map>
#include <vector>

#include "engine/render/renderer.hpp"
#include "engine/scene/sprite.hpp"

namespace engine::render {

using scene::Affine;
using scene::Object;

namespace {

constexpr const char* kFontRegular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kFontBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

std::string font_file(bool bold) {
    // An empty KIVO_FONT_DIR counts as unset. A directory given there has to hold both files under
    // the DejaVu names, since no fallback to the system paths follows.
    if (const char* dir = std::getenv("KIVO_FONT_DIR"); dir && *dir)
        return std::string(dir) + (bold ? "/DejaVuSans-Bold.ttf" : "/DejaVuSans.ttf");
    return bold ? kFontBold : kFontRegular;
}

// The clamp comes first because a float beyond the range of Uint8 has no defined conversion;
// adding 0.5 rounds to nearest, so 0.5 gives 128.
Uint8 to8(float v) { return Uint8(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }
SDL_Color sdl_color(Color c, float alpha) { return {to8(c.r), to8(c.g), to8(c.b), to8(c.a * alpha)}; }

// A disabled control is drawn greyed: half way to a neutral grey.
Color greyed(Color c) {
    // A weighted brightness, then a grey squeezed into 0.25..0.75. Pure red has l = 0.3 and g =
    // 0.4 and comes out as (0.7, 0.2, 0.2); alpha is kept.
    float l = 0.3f * c.r + 0.59f * c.g + 0.11f * c.b;
    float g = 0.5f * l + 0.25f;
    return {0.5f * c.r + 0.5f * g, 0.5f * c.g + 0.5f * g, 0.5f * c.b + 0.5f * g, c.a};
}

bool disabled_control(const Object& o) {
    // Starting at the object and going up lets a label or icon inside a disabled button be greyed
    // together with it.
    for (const Object* p = &o; p; p = p->parent()) {
        if (p->button && !p->button->interactable) return true;
        if (p->canvas_group && !p->canvas_group->interactable) return true;
        if (p->button || p->toggle) return false;  // the nearest control decides
    }
    return false;
}

struct Uv {
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
};

}  // namespace

// Owns the SDL objects. open_window and headless fill it step by step and may throw between steps,
// so handles start null and flags false, and the destructor frees just what was reached.
struct SdlRenderer::Impl {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Surface* surface = nullptr;  // headless target
    bool video = false;
    bool ttf = false;
    // Index of the clip rectangle now set in SDL, -1 for no clipping; -2 stands for not yet known,
    // so a first request takes effect.
    int clip = -2;
    std::uint64_t frame = 0;

    std::unordered_map<std::uint64_t, SDL_Texture*> textures;  // raster id -> texture
    // Holds whatever changes the rendered pixels. Colour is left out: texts are rendered white and
    // tinted by quad, so one image serves the normal, greyed and faded look.
    struct TextKey {
        std::string text;
        int px;
        bool bold;
        int wrap;
        int align;
        bool operator==(const TextKey&) const = default;
    };
    struct TextKeyHash {
        std::size_t operator()(const TextKey& k) const {
            return std::hash<std::string>()(k.text) ^ (std::size_t(k.px) << 1) ^ (std::size_t(k.wrap) << 12) ^
                   (k.bold ? 0x9e3779b9u : 0) ^ (std::size_t(k.align) << 24);
        }
    };
    struct TextImage {
        SDL_Texture* tex = nullptr;
        int w = 0, h = 0;
        std::uint64_t used = 0;
    };
    std::unordered_map<TextKey, TextImage, TextKeyHash> texts;
    std::unordered_map<int, TTF_Font*> fonts;  // px * 2 + bold
    SDL_Texture* disc = nullptr;
    SDL_Texture* sparkle = nullptr;
    std::unordered_map<int, SDL_Texture*> rounded;  // radius px -> rounded-corner disc

    // Order matters: destroying the renderer also frees its textures, so they go first; fonts must
    // close before TTF_Quit; a software renderer draws into the surface and a window renderer into
    // the window, so both have to outlive it.
    ~Impl() {
        for (auto& [_, t] : textures) SDL_DestroyTexture(t);
        for (auto& [_, t] : texts) SDL_DestroyTexture(t.tex);
        for (auto& [_, t] : rounded) SDL_DestroyTexture(t);
        if (disc) SDL_DestroyTexture(disc);
        if (sparkle) SDL_DestroyTexture(sparkle);
        for (auto& [_, f] : fonts) TTF_CloseFont(f);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (surface) SDL_FreeSurface(surface);
        if (window) SDL_DestroyWindow(window);
        if (ttf) TTF_Quit();
        if (video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // Needs renderer to be set. ttf is raised right after TTF_Init succeeds, so that a later throw
    // still ends in a matching TTF_Quit.
    void init_common() {
        if (TTF_Init() != 0) throw RenderError(std::string("SDL_ttf: ") + TTF_GetError());
        ttf = true;
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
        disc = make_shape(64, false);
        sparkle = make_shape(64, true);
    }

    SDL_Texture* upload(const std::uint32_t* px, int w, int h) {
        SDL_Texture* t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, w, h);
        if (!t) {
            spdlog::error("render: cannot create a {}x{} texture: {}", w, h, SDL_GetError());
            return nullptr;
        }
        SDL_UpdateTexture(t, nullptr, px, w * 4);
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(t, SDL_ScaleModeLinear);
        return t;
    }

    // A soft white disc, or a four-pointed sparkle, for particles.
    SDL_Texture* make_shape(int n, bool star) {
        std::vector<std::uint32_t> px(std::size_t(n) * n);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                float dx = (x + 0.5f) / n * 2 - 1, dy = (y + 0.5f) / n * 2 - 1;
                float a;
                // In both shapes alpha reaches 0 at d = 1. The disc is solid up to d = 5/6 and
                // fades from there; the star is solid up to d = 0.75, and on its diagonals already
                // ends at ax = ay = 0.25.
                if (star) {
                    float ax = std::fabs(dx), ay = std::fabs(dy);
                    float d = std::sqrt(ax) + std::sqrt(ay);  // astroid-like four points
                    a = std::clamp((1.0f - d) * 4.0f, 0.0f, 1.0f);
                } else {
                    float d = std::sqrt(dx * dx + dy * dy);
                    a = std::clamp((1.0f - d) * 6.0f, 0.0f, 1.0f);
                }
                // The colour stays white even where alpha is 0, as linear filtering would
                // otherwise mix dark fringes into the edge.
                px[std::size_t(y) * n + x] = (std::uint32_t(a * 255) << 24) | 0xFFFFFF;
            }
        return upload(px.data(), n, n);
    }

    SDL_Texture* sprite_texture(const scene::Sprite& s, float w_px, float h_px) {
        // Rounds the wanted size up to whole pixels, at least 1 x 1. The raster's id is the cache
        // key, and a failed upload is stored as null, so callers have to test the result.
        const scene::Raster& r = s.raster(int(std::ceil(std::max(w_px, 1.0f))), int(std::ceil(std::max(h_px, 1.0f))));
        auto it = textures.find(r.id);
        if (it != textures.end()) return it->second;
        SDL_Texture* t = upload(r.pixels.data(), r.width, r.height);
        textures.emplace(r.id, t);
        return t;
    }

    TTF_Font* font(int px, bool bold) {
        // A 20 px font has key 40, its bold form 41. A font that fails to open is stored as null,
        // so its error is logged once and not on each frame.
        int key = px * 2 + (bold ? 1 : 0);
        if (auto it = fonts.find(key); it != fonts.end()) return it->second;
        TTF_Font* f = TTF_OpenFont(font_file(bold).c_str(), px);
        if (!f) spdlog::error("render: cannot open font {}: {}", font_file(bold), TTF_GetError());
        fonts[key] = f;
        return f;
    }

    const TextImage* text_image(const std::string& s, int px, bool bold, int wrap, int align) {
        TextKey key{s, px, bold, wrap, align};
        if (auto it = texts.find(key); it != texts.end()) {
            it->second.used = frame;
            return &it->second;
        }
        TTF_Font* f = font(px, bold);
        if (!f) return nullptr;
        // The alignment is a property of the cached font and not of the rendering call, so it is
        // set anew before each rendering.
        TTF_SetFontWrappedAlign(f, align == 0 ? TTF_WRAPPED_ALIGN_LEFT : align == 1 ? TTF_WRAPPED_ALIGN_CENTER : TTF_WRAPPED_ALIGN_RIGHT);
        SDL_Surface* surf = wrap > 0 ? TTF_RenderUTF8_Blended_Wrapped(f, s.c_str(), SDL_Color{255, 255, 255, 255}, Uint32(wrap))
                                     : TTF_RenderUTF8_Blended(f, s.c_str(), SDL_Color{255, 255, 255, 255});
        if (!surf) {
            spdlog::error("render: cannot draw text \"{}\": {}", s, TTF_GetError());
            return nullptr;
        }
        SDL_Texture* t = SDL_CreateTextureFromSurface(renderer, surf);
        TextImage img{t, surf->w, surf->h, frame};
        SDL_FreeSurface(surf);
        if (!t) return nullptr;
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
        // Past 512 texts, those unused for more than 120 frames go: at frame 500 one last used at
        // 379 is dropped and one at 380 stays. The new image is added afterwards, so the pointer
        // returned is not hit by this pass.
        if (texts.size() > 512) {
            for (auto it = texts.begin(); it != texts.end();)
                if (it->second.used + 120 < frame) {
                    SDL_DestroyTexture(it->second.tex);
                    it = texts.erase(it);
                } else {
                    ++it;
                }
        }
        return &texts.emplace(std::move(key), img).first->second;
    }

    void set_clip(const ui::Layout& layout, int c) {
        if (c == clip) return;
        clip = c;
        if (c < 0) {
            SDL_RenderSetClipRect(renderer, nullptr);
            return;
        }
        const ui::ClipRect& r = layout.clips()[c];
        // Rounded outwards so that no partly covered pixel is lost: x from 10.4 to 20.2 becomes x
        // = 10 with width ceil(10.2) = 11.
        SDL_Rect rect{int(std::floor(r.x0)), int(std::floor(r.y0)), int(std::ceil(r.x1 - std::floor(r.x0))),
                      int(std::ceil(r.y1 - std::floor(r.y0)))};
        if (rect.w <= 0 || rect.h <= 0) rect = {-10, -10, 1, 1};  // fully clipped
        SDL_RenderSetClipRect(renderer, &rect);
    }

    // The local rectangle lo..hi through m; texture coordinates top-left (u0, v0) at (lo.x, hi.y).
    void quad(const Affine& m, Vec2 lo, Vec2 hi, SDL_Texture* tex, Uv uv, SDL_Color col) {
        if (col.a == 0) return;
        // Corners in the order top-left, top-right, bottom-right, bottom-left, matching us and vs.
        // Local y points up, so the top edge is hi.y; the index list splits the quad along the
        // diagonal from corner 0 to 2.
        Vec2 p[4] = {m.apply({lo.x, hi.y}), m.apply({hi.x, hi.y}), m.apply({hi.x, lo.y}), m.apply({lo.x, lo.y})};
        // Axis-aligned quads snap to whole pixels so neighbours share edges exactly (SDL's
        // software path rounds each rectangle on its own and would leave hairline gaps).
        if (m.b == 0 && m.c == 0)
            for (auto& q : p) q = {std::round(q.x), std::round(q.y)};
        SDL_Vertex v[4];
        float us[4] = {uv.u0, uv.u1, uv.u1, uv.u0}, vs[4] = {uv.v0, uv.v0, uv.v1, uv.v1};
        for (int i = 0; i < 4; ++i) v[i] = {{p[i].x, p[i].y}, col, {us[i], vs[i]}};
        static const int idx[6] = {0, 1, 2, 0, 2, 3};
        SDL_RenderGeometry(renderer, tex, v, 4, idx, 6);
    }

    // Pixels per local unit along the local x axis, even when rotated; sy does the same for y.
    // With a = 3 and b = 4 the result is 5.
    static float sx(const Affine& m) { return std::sqrt(m.a * m.a + m.b * m.b); }
    static float sy(const Affine& m) { return std::sqrt(m.c * m.c + m.d * m.d); }

    SDL_Texture* rounded_disc(int r) {
        // The clamp bounds the texture at 512 x 512; a larger corner stretches that disc.
        r = std::clamp(r, 1, 256);
        if (auto it = rounded.find(r); it != rounded.end()) return it->second;
        int n = r * 2;
        std::vector<std::uint32_t> px(std::size_t(n) * n);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                float dx = x + 0.5f - r, dy = y + 0.5f - r;
                // The edge fades over one pixel: with r = 8 a centre 7.5 away is opaque, 8 away is
                // half covered and 8.5 away is clear.
                float a = std::clamp(r - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);
                px[std::size_t(y) * n + x] = (std::uint32_t(a * 255) << 24) | 0xFFFFFF;
            }
        return rounded[r] = upload(px.data(), n, n);
    }

    // A flat rectangle with rounded corners: nine pieces of a disc texture.
    void rounded_rect(const Affine& m, Vec2 lo, Vec2 hi, float radius, SDL_Color col) {
        // A radius over half the shorter side is cut to that half, so that opposite corners cannot
        // overlap: a 100 x 20 bar with radius 50 gets 10 and turns into a pill.
        float r = std::min({radius, (hi.x - lo.x) * 0.5f, (hi.y - lo.y) * 0.5f});
        int rpx = int(std::ceil(r * std::max(sx(m), sy(m))));
        if (r <= 0 || rpx < 1) {
            quad(m, lo, hi, nullptr, {}, col);
            return;
        }
        SDL_Texture* d = rounded_disc(rpx);
        float xs[4] = {lo.x, lo.x + r, hi.x - r, hi.x}, ys[4] = {hi.y, hi.y - r, lo.y + r, lo.y};
        // The middle pieces stretch a one-texel strip of the disc's centre.
        float e = 0.5f / float(2 * rpx);
        // For rpx = 8 the texture is 16 wide, e is 0.03125 and the strip is 0.46875..0.53125, or
        // 1/16.
        float us[4] = {0, 0.5f - e, 0.5f + e, 1};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                quad(m, {xs[i], ys[j + 1]}, {xs[i + 1], ys[j]}, d, {us[i], us[j], us[i + 1], us[j + 1]}, col);
    }

    void draw_image(const Object& o, const ui::Layout& layout) {
        const auto& im = *o.image;
        auto [lo, hi] = o.local_rect();
        const Affine& m = o.layout.to_screen;
        const scene::Sprite* sprite = im.sprite;
        bool disabled = disabled_control(o);
        if (o.button && o.button->pressed && o.button->pressed_sprite) sprite = o.button->pressed_sprite;
        Color c = im.color;
        // A disabled sprite replaces even a pressed one and is drawn with the plain image colour;
        // greying is the fallback for controls without one.
        if (disabled && o.button && o.button->disabled_sprite) sprite = o.button->disabled_sprite;
        else if (disabled) c = greyed(c);
        SDL_Color col = sdl_color(c, o.layout.alpha);
        float fill = std::clamp(im.fill_amount, 0.0f, 1.0f);
        if (fill <= 0) return;
        if (!sprite) {
            Vec2 h2{lo.x + (hi.x - lo.x) * fill, hi.y};
            if (im.corner_radius > 0) rounded_rect(m, lo, h2, im.corner_radius, col);
            else quad(m, lo, h2, nullptr, {}, col);
            return;
        }
        const ui::SpritePlacement at = ui::place_sprite(im, sprite, lo, hi);
        lo = at.lo;
        hi = at.hi;
        // A cropped sprite is rendered at the size it is seen at, then cut to the rect.
        const float su = at.u1 - at.u0, sv = at.v1 - at.v0;
        float wpx = (hi.x - lo.x) * sx(m), hpx = (hi.y - lo.y) * sy(m);
        if (wpx < 0.5f || hpx < 0.5f) return;  // edge-on (a card at 90 degrees)
        // With su = 0.5 half of the sprite's width is seen, so 100 visible pixels call for a
        // raster 200 wide.
        SDL_Texture* t = sprite_texture(*sprite, wpx / su, hpx / sv);
        if (!t) return;
        // Fill shortens the quad and its u range by the same share, so the picture is cut off at
        // the right and not squeezed.
        quad(m, lo, {lo.x + (hi.x - lo.x) * fill, hi.y}, t, {at.u0, at.v0, at.u0 + su * fill, at.v1}, col);
    }

    void draw_text(const Object& o, const std::string& content, const scene::Text& t, Color color, Vec2 lo, Vec2 hi,
                   scene::TextAlign align) {
        if (content.empty()) return;
        const Affine& m = o.layout.to_screen;
        // Pixels per local unit, averaged over both axes as the root of the area scale. It drops
        // to 0 when a card is edge-on, and returning then avoids the divisions by k below.
        float k = std::sqrt(std::fabs(m.determinant()));
        if (k < 1e-4f) return;
        int px = std::clamp(int(std::lround(t.font_size * k)), 1, 400);
        // Alignments count through columns left, centre, right within rows top, middle, bottom: 5
        // gives column 2 and row 1, the right edge at middle height.
        int col_align = int(align) % 3, row_align = int(align) / 3;
        int wrap = t.wrap ? std::max(1, int((hi.x - lo.x) * k)) : 0;
        const TextImage* img = text_image(content, px, t.bold, wrap, col_align);
        if (!img) return;
        // Back from pixels to local units, as quad applies m again: with k = 1.5 a 90 px image is
        // 60 units wide.
        float w = img->w / k, h = img->h / k;
        float x0 = col_align == 0 ? lo.x : col_align == 1 ? (lo.x + hi.x - w) * 0.5f : hi.x - w;
        float y1 = row_align == 0 ? hi.y : row_align == 1 ? (lo.y + hi.y + h) * 0.5f : lo.y + h;
        quad(m, {x0, y1 - h}, {x0 + w, y1}, img->tex, {}, sdl_color(color, o.layout.alpha));
    }

    void draw_particles(const Object& o, bool world) {
        const auto& pe = *o.particles;
        Affine m = o.layout.to_screen;
        // In the world a local unit stands for kPixelsPerUnit pixels, while particle positions and
        // sizes are given in pixels, so they are scaled down first.
        if (world) m = m * Affine::scale({1 / scene::Camera::kPixelsPerUnit, 1 / scene::Camera::kPixelsPerUnit});
        for (auto& p : pe.particles) {
            float t = std::clamp(p.age / std::max(p.life, 1e-3f), 0.0f, 1.0f);
            // Over its life a particle shrinks to half size and fades out: at t = 0.5 a size of 40
            // gives half = 15 and half the alpha.
            float half = p.size * (1.0f - 0.5f * t) * 0.5f;
            Affine pm = m * Affine::translate(p.pos);
            if (p.sparkle) pm = pm * Affine::rotate_degrees(p.spin * p.age);
            Color c = pe.color;
            if (p.sparkle) c = {1, 1, 0.92f, c.a};
            quad(pm, {-half, -half}, {half, half}, p.sparkle ? sparkle : disc, {}, sdl_color(c, o.layout.alpha * (1 - t)));
        }
    }

    void draw_object(const Object& o, const ui::Layout& layout, bool world) {
        if (o.layout.alpha <= 0) return;
        if (o.sprite_renderer && o.sprite_renderer->sprite) {
            const auto& sr = *o.sprite_renderer;
            Vec2 size = sr.size.x > 0 && sr.size.y > 0 ? sr.size : sr.sprite->size() * (1 / scene::Camera::kPixelsPerUnit);
            const Affine& m = o.layout.to_screen;
            float wpx = size.x * sx(m), hpx = size.y * sy(m);
            if (wpx >= 0.5f && hpx >= 0.5f) {
                if (SDL_Texture* t = sprite_texture(*sr.sprite, wpx, hpx)) {
                    Uv uv;
                    if (sr.flip_x) std::swap(uv.u0, uv.u1);
                    if (sr.flip_y) std::swap(uv.v0, uv.v1);
                    quad(m, size * -0.5f, size * 0.5f, t, uv, sdl_color(sr.color, o.layout.alpha));
                }
            }
        }
        if (o.mask && o.mask->show_sprite && o.mask->sprite && !o.image) {
            auto [lo, hi] = world ? std::pair<Vec2, Vec2>{o.mask->size * -0.5f, o.mask->size * 0.5f} : o.local_rect();
            const Affine& m = o.layout.to_screen;
            if (SDL_Texture* t = sprite_texture(*o.mask->sprite, (hi.x - lo.x) * sx(m), (hi.y - lo.y) * sy(m)))
                quad(m, lo, hi, t, {}, sdl_color({1, 1, 1, 1}, o.layout.alpha));
        }
        if (!world) {
            if (o.image) draw_image(o, layout);
            auto [lo, hi] = o.local_rect();
            if (o.input) {
                scene::Text style = o.text ? *o.text : scene::Text{};
                style.wrap = false;
                const auto& f = *o.input;
                bool empty = f.text.empty();
                std::string shown = empty ? f.placeholder : f.text;
                // A focused field shows a caret and drops the placeholder: empty gives "|", "ab"
                // gives "ab|".
                if (f.focused) shown = (empty ? std::string() : f.text) + "|";
                Color c = style.color;
                if (empty && !f.focused) c.a *= 0.5f;
                float pad = std::min(24.0f, (hi.x - lo.x) * 0.1f);
                draw_text(o, shown, style, c, {lo.x + pad, lo.y}, {hi.x - pad, hi.y}, scene::TextAlign::MiddleLeft);
            } else if (o.text) {
                Color c = disabled_control(o) ? greyed(o.text->color) : o.text->color;
                draw_text(o, o.text->content, *o.text, c, lo, hi, o.text->alignment);
            }
        }
        if (o.particles && o.particles->is_playing()) draw_particles(o, world);
    }
};

SdlRenderer::SdlRenderer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SdlRenderer::~SdlRenderer() = default;

std::unique_ptr<SdlRenderer> SdlRenderer::open_window(const WindowOptions& opt) {
    auto impl = std::make_unique<Impl>();
    SDL_SetHint(SDL_HINT_VIDEO_HIGHDPI_DISABLED, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) throw RenderError(std::string("no display: ") + SDL_GetError());
    impl->video = true;
    Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI | (opt.resizable ? SDL_WINDOW_RESIZABLE : 0);
    impl->window = SDL_CreateWindow(opt.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, opt.width,
                                    opt.height, flags);
    if (!impl->window) throw RenderError(std::string("cannot open a window: ") + SDL_GetError());
    SDL_SetWindowMinimumSize(impl->window, 270, 480);
    Uint32 rflags = opt.vsync ? SDL_RENDERER_PRESENTVSYNC : 0;
    // Tries an accelerated renderer first, then whatever SDL can offer, with the vsync wish kept
    // in both attempts.
    impl->renderer = SDL_CreateRenderer(impl->window, -1, rflags | SDL_RENDERER_ACCELERATED);
    if (!impl->renderer) impl->renderer = SDL_CreateRenderer(impl->window, -1, rflags);
    if (!impl->renderer) throw RenderError(std::string("cannot create a renderer: ") + SDL_GetError());
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(impl->renderer, &info) == 0) spdlog::info("render: SDL renderer {}", info.name);
    impl->init_common();
    return std::unique_ptr<SdlRenderer>(new SdlRenderer(std::move(impl)));
}

std::unique_ptr<SdlRenderer> SdlRenderer::headless(int w, int h) {
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384)
        throw RenderError("headless size " + std::to_string(w) + "x" + std::to_string(h) + " is out of range");
    auto impl = std::make_unique<Impl>();
    impl->surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!impl->surface) throw RenderError(std::string("cannot make a surface: ") + SDL_GetError());
    impl->renderer = SDL_CreateSoftwareRenderer(impl->surface);
    if (!impl->renderer) throw RenderError(std::string("cannot make a software renderer: ") + SDL_GetError());
    impl->init_common();
    return std::unique_ptr<SdlRenderer>(new SdlRenderer(std::move(impl)));
}

Vec2 SdlRenderer::size() const {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(impl_->renderer, &w, &h);
    return {float(w), float(h)};
}

bool SdlRenderer::is_headless() const { return impl_->surface != nullptr; }
SDL_Window* SdlRenderer::window() const { return impl_->window; }
std::size_t SdlRenderer::cached_textures() const { return impl_->textures.size() + impl_->texts.size(); }

float SdlRenderer::pixel_ratio() const {
    if (!impl_->window) return 1;
    int ww = 0, wh = 0;
    SDL_GetWindowSize(impl_->window, &ww, &wh);
    // A 540 unit window with a 1080 pixel drawable gives 2; a window width of 0 falls back to 1.
    return ww > 0 ? size().x / float(ww) : 1.0f;
}

void SdlRenderer::draw(const ui::Layout& layout) {
    Impl& im = *impl_;
    ++im.frame;
    Color bg = layout.camera().background;
    SDL_RenderSetClipRect(im.renderer, nullptr);
    // Clip indices belong to one layout, so the remembered one is reset together with SDL's own
    // state; otherwise index 0 of the last frame could pass for index 0 of this one.
    im.clip = -1;
    SDL_SetRenderDrawColor(im.renderer, to8(bg.r), to8(bg.g), to8(bg.b), 255);
    SDL_RenderClear(im.renderer);
    for (auto& item : layout.world_items()) {
        im.set_clip(layout, item.clip);
        im.draw_object(*item.object, layout, true);
    }
    for (auto& item : layout.ui_items()) {
        im.set_clip(layout, item.clip);
        im.draw_object(*item.object, layout, false);
    }
    SDL_RenderSetClipRect(im.renderer, nullptr);
    im.clip = -1;
}

void SdlRenderer::present() { SDL_RenderPresent(impl_->renderer); }

bool SdlRenderer::write_png(const std::string& path) {
    // For a window, call this between draw and present, because SDL leaves the back buffer
    // undefined once it is presented.
    Vec2 s = size();
    int w = int(s.x), h = int(s.y);
    // RGB24 uses the same 32-bit pixel layout as ARGB8888 with the top byte ignored, so SDL can
    // write straight into cairo's memory and the PNG is opaque.
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_surface_flush(img);
    int stride = cairo_image_surface_get_stride(img);
    if (SDL_RenderReadPixels(impl_->renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, cairo_image_surface_get_data(img),
                             stride) != 0) {
        spdlog::error("render: cannot read the frame back: {}", SDL_GetError());
        cairo_surface_destroy(img);
        return false;
    }
    cairo_surface_mark_dirty(img);
    std::error_code ec;
    auto parent = std::filesystem::path(path).parent_path();
    // An error in ec is not reported here; a directory that could not be made shows up as the
    // write failure below.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    cairo_status_t st = cairo_surface_write_to_png(img, path.c_str());
    cairo_surface_destroy(img);
    if (st != CAIRO_STATUS_SUCCESS) {
        spdlog::error("render: cannot write {}: {}", path, cairo_status_to_string(st));
        return false;
    }
    return true;
}

bool screenshot(std::span<scene::Scene* const> scenes, int width, int height, const std::string& path) {
    try {
        auto r = SdlRenderer::headless(width, height);
        ui::Layout layout;
        // The layout has to be computed for the renderer's own size before draw, which takes
        // positions as they are.
        layout.update(scenes, r->size());
        r->draw(layout);
        if (!r->write_png(path)) return false;
        spdlog::info("render: screenshot {}x{} written to {}", width, height, path);
        return true;
    } catch (const std::exception& e) {
        spdlog::error("render: screenshot failed: {}", e.what());
        return false;
    }
}

}  // namespace engine::render
