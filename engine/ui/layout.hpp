#pragma once
// Per-frame layout of the loaded scenes for one screen size: canvas scaling, grid layouts,
// every visible object's map to screen pixels, clip rectangles of sprite masks, canvas-group
// alpha, and the click targets in draw order for hit testing.
//
// Draw order: world objects first (sprite renderers by sorting order, then tree order), then
// canvases by sort order; inside a canvas, parents before children, earlier siblings first.
// The topmost object is the last one drawn.
#include <span>
#include <vector>

#include "engine/core/types.hpp"
#include "engine/scene/scene.hpp"

namespace engine::ui {

// (w / ref.w)^(1 - match) * (h / ref.h)^match: screen pixels per canvas unit.
float canvas_scale(Vec2 reference, float match, Vec2 screen);

// CanvasAdapter's rule: the match a canvas uses on this screen (its own `match` unless it adapts).
float canvas_match(const scene::Canvas& canvas, Vec2 screen);

// Where an image's sprite lands inside the rect lo..hi (local units) and which part of it
// shows: the rect itself (stretched), the centred contained box (preserveAspect), or the whole
// rect with the sprite's centre part (cover). Without a sprite: the rect.
struct SpritePlacement {
    Vec2 lo, hi;
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;  // v from the top
};
SpritePlacement place_sprite(const scene::Image& image, const scene::Sprite* sprite, Vec2 lo, Vec2 hi);

// Places the active children of `owner` (which has a GridLayout) into their cells.
void apply_grid(scene::Object& owner);

struct ClipRect {
    float x0, y0, x1, y1;  // screen pixels
};

class Layout {
public:
    struct Item {
        scene::Object* object;
        int clip;  // index into clips(), -1: none
    };

    // `scenes` in load order; the camera is the first scene's unless one is given.
    void update(std::span<scene::Scene* const> scenes, Vec2 screen, const scene::Camera* camera = nullptr);
    void update(const scene::SceneManager& scenes, Vec2 screen);

    Vec2 screen() const { return screen_; }
    const scene::Camera& camera() const { return camera_; }
    Vec3 screen_to_world(Vec2 p, float z = 0) const { return camera_.screen_to_world(p, screen_, z); }
    Vec2 world_to_screen(Vec3 w) const { return camera_.world_to_screen(w, screen_); }

    // Topmost active object under the point that receives clicks (an image or text with its
    // raycast flag, not under a canvas group that lets clicks through); nullptr if none.
    scene::Object* hit_test(Vec2 p) const;
    // Every such object under the point, topmost first.
    std::vector<scene::Object*> hit_all(Vec2 p) const;

    // Empty once a scene was torn down after this layout was built (its objects are gone).
    const std::vector<Item>& world_items() const { return stale() ? empty_ : world_; }
    const std::vector<Item>& ui_items() const { return stale() ? empty_ : ui_; }
    const std::vector<ClipRect>& clips() const { return clips_; }
    bool stale() const { return generation_ != scene::Scene::teardown_generation(); }

private:
    struct Target {
        scene::Object* object;
        scene::Affine inverse;
        Vec2 min, max;
        int clip;
    };
    void visit(scene::Object& o, const scene::Affine& parent, float alpha, bool raycasts, int clip, bool ui);
    int push_clip(const scene::Object& o, const scene::Affine& m, int parent_clip, bool ui);
    bool hits(const Target& t, Vec2 p) const;

    inline static const std::vector<Item> empty_{};
    std::uint64_t generation_ = 0;
    Vec2 screen_{};
    scene::Camera camera_{};
    std::vector<Item> world_, ui_;
    std::vector<ClipRect> clips_;
    std::vector<Target> targets_;
    std::vector<scene::Object*> canvases_;
    std::vector<int> world_order_;
};

}  // namespace engine::ui
