/*
 * Rebuilds, for one screen size, the screen transform, alpha and clip of the active objects, and
 * answers hit tests from the result. update() walks world roots first and sets canvases aside,
 * then sorts and walks the canvases, so that targets_ ends up in draw order. visit() carries
 * transform, alpha, raycast permission and clip index down the tree. Hit tests read targets_
 * backwards and give nothing once a scene teardown has made the stored pointers stale.
 */
#include "engine/ui/layout.hpp"

#include <algorithm>
#include <cmath>

#include "engine/scene/sprite.hpp"

namespace engine::ui {

using scene::Affine;
using scene::Object;

float canvas_scale(Vec2 ref, float match, Vec2 screen) {
    // A missing reference or screen size gives 1 instead of a division by zero or a zero scale.
    if (ref.x <= 0 || ref.y <= 0 || screen.x <= 0 || screen.y <= 0) return 1.0f;
    match = std::clamp(match, 0.0f, 1.0f);
    return std::pow(screen.x / ref.x, 1 - match) * std::pow(screen.y / ref.y, match);
}

float canvas_match(const scene::Canvas& cv, Vec2 screen) {
    if (!cv.adapt || screen.x <= 0 || screen.y <= 0) return cv.match;
    // The comparison is strict: a screen exactly at target_aspect uses minimal_match.
    return screen.x / screen.y > cv.target_aspect ? cv.maximal_match : cv.minimal_match;
}

SpritePlacement place_sprite(const scene::Image& im, const scene::Sprite* sprite, Vec2 lo, Vec2 hi) {
    SpritePlacement p{lo, hi};
    if (!sprite || !(im.preserve_aspect || im.cover)) return p;
    Vec2 ns = sprite->size();
    float rw = hi.x - lo.x, rh = hi.y - lo.y;
    // Written as a negated test so that NaN sizes also fall back to the plain rect.
    if (!(ns.x > 0 && ns.y > 0 && rw > 0 && rh > 0)) return p;
    if (im.preserve_aspect) {
        // The smaller ratio fits both sides. A 50x50 sprite in a 200x100 rect gives k = min(4, 2)
        // = 2, a centred 100x100 box.
        float k = std::min(rw / ns.x, rh / ns.y);
        Vec2 c = (lo + hi) * 0.5f, half{ns.x * k * 0.5f, ns.y * k * 0.5f};
        p.lo = c - half;
        p.hi = c + half;
    } else {
        // The larger ratio leaves no gap. The same 50x50 sprite in 200x100 gives k = 4 and a
        // 200x200 picture; half its height fits, so v runs from 0.25 to 0.75 and u from 0 to 1.
        float k = std::max(rw / ns.x, rh / ns.y);
        float fu = rw / (ns.x * k), fv = rh / (ns.y * k);
        p.u0 = 0.5f - fu * 0.5f;
        p.u1 = 0.5f + fu * 0.5f;
        p.v0 = 0.5f - fv * 0.5f;
        p.v1 = 0.5f + fv * 0.5f;
    }
    return p;
}

void apply_grid(Object& owner) {
    const auto& g = *owner.grid;
    // At least one column, since the count is used as a divisor below.
    int cols = std::max(g.columns, 1);
    int n = 0;
    for (auto& c : owner.children())
        if (c->active_self() && !c->destroyed()) ++n;
    if (n == 0) return;
    // With fewer children than columns the block is narrower, so a centred grid centres the cells
    // really in use.
    int used_cols = std::min(n, cols);
    // Rounds up: 5 children in 3 columns give (5 + 2) / 3 = 2 rows.
    int rows = (n + cols - 1) / cols;
    Vec2 size = owner.rect_size();
    float block_w = used_cols * g.cell_size.x + (used_cols - 1) * g.spacing.x;
    float block_h = rows * g.cell_size.y + (rows - 1) * g.spacing.y;
    float x0 = g.center ? (size.x - block_w) * 0.5f : g.padding_left;
    float y0 = g.center ? (size.y - block_h) * 0.5f : g.padding_top;
    int i = 0;
    for (auto& c : owner.children()) {
        if (!c->active_self() || c->destroyed()) continue;
        int row = i / cols, col = i % cols;
        ++i;
        // Children are driven from the parent's top-left corner, sized to the cell.
        c->rect.anchor_min = c->rect.anchor_max = {0, 1};
        c->rect.size = g.cell_size;
        // Position places the pivot, not the corner. With x0 = 0, column 1, cell width 200,
        // spacing 10 and pivot 0.5 this is 210 + 100 = 310.
        c->position.x = x0 + col * (g.cell_size.x + g.spacing.x) + c->rect.pivot.x * g.cell_size.x;
        c->position.y = -(y0 + row * (g.cell_size.y + g.spacing.y) + (1 - c->rect.pivot.y) * g.cell_size.y);
    }
}

void Layout::update(const scene::SceneManager& scenes, Vec2 screen) {
    auto list = scenes.scenes();
    update(list, screen, scenes.active() ? &scenes.active()->camera : nullptr);
}

void Layout::update(std::span<scene::Scene* const> scenes, Vec2 screen, const scene::Camera* camera) {
    screen_ = screen;
    // Remembered so that stale() can tell when a scene was torn down after this build.
    generation_ = scene::Scene::teardown_generation();
    camera_ = camera ? *camera : (scenes.empty() ? scene::Camera{} : scenes.front()->camera);
    world_.clear();
    ui_.clear();
    clips_.clear();
    targets_.clear();
    canvases_.clear();

    float k = camera_.pixels_per_unit(screen.y);
    // Puts the camera position at the screen centre and flips y. With k = 50, camera (1, 2) and a
    // 540x960 screen the offsets are 220 and 580, so world (1, 2) lands on (270, 480).
    Affine world_to_screen{k, 0, 0, -k, screen.x * 0.5f - camera_.position.x * k, screen.y * 0.5f + camera_.position.y * k};
    for (auto* s : scenes) {
        for (auto& r : s->roots()) {
            if (!r->active_self()) continue;
            if (r->canvas) {
                canvases_.push_back(r.get());
                continue;
            }
            visit(*r, world_to_screen, 1, false, -1, false);
        }
    }
    // The stable sort keeps tree order among equal sorting orders. Items refer to clips by index,
    // and clips_ is not reordered, so the indices stay valid.
    std::stable_sort(world_.begin(), world_.end(), [](const Item& a, const Item& b) {
        int oa = a.object->sprite_renderer ? a.object->sprite_renderer->sorting_order : 0;
        int ob = b.object->sprite_renderer ? b.object->sprite_renderer->sorting_order : 0;
        return oa < ob;
    });
    std::stable_sort(canvases_.begin(), canvases_.end(),
                     [](Object* a, Object* b) { return a->canvas->sort_order < b->canvas->sort_order; });
    for (Object* c : canvases_) {
        auto& cv = *c->canvas;
        cv.scale_factor = cv.fit ? std::min(screen.x / cv.reference_resolution.x, screen.y / cv.reference_resolution.y)
                                 : canvas_scale(cv.reference_resolution, canvas_match(cv, screen), screen);
        // The negated test catches NaN as well as zero, before the divisions below.
        if (!(cv.scale_factor > 0)) cv.scale_factor = 1;
        // Set before visit, because the canvas's children are anchored against this size.
        cv.size = {screen.x / cv.scale_factor, screen.y / cv.scale_factor};
        float s = cv.scale_factor;
        visit(*c, Affine{s, 0, 0, -s, screen.x * 0.5f, screen.y * 0.5f}, 1, true, -1, true);
    }
}

int Layout::push_clip(const Object& o, const Affine& m, int parent_clip, bool ui) {
    Vec2 lo, hi;
    if (ui) {
        std::tie(lo, hi) = o.local_rect();
    } else {
        Vec2 sz = o.mask->size;
        // A mask without its own size takes the renderer's size, then the sprite's size converted
        // from pixels to world units, then 1x1.
        if (sz.x <= 0 || sz.y <= 0) {
            if (o.sprite_renderer && o.sprite_renderer->size.x > 0) sz = o.sprite_renderer->size;
            else if (o.mask->sprite) sz = o.mask->sprite->size() * (1.0f / scene::Camera::kPixelsPerUnit);
            else sz = {1, 1};
        }
        lo = sz * -0.5f;
        hi = sz * 0.5f;
    }
    // All four corners are mapped because a rotation or the y flip changes which one is lowest; a
    // rotated mask therefore clips to its bounding box.
    Vec2 corners[4] = {m.apply(lo), m.apply({hi.x, lo.y}), m.apply(hi), m.apply({lo.x, hi.y})};
    ClipRect r{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
    for (auto& p : corners) {
        r.x0 = std::min(r.x0, p.x);
        r.y0 = std::min(r.y0, p.y);
        r.x1 = std::max(r.x1, p.x);
        r.y1 = std::max(r.y1, p.y);
    }
    if (parent_clip >= 0) {
        const ClipRect& p = clips_[parent_clip];
        r = {std::max(r.x0, p.x0), std::max(r.y0, p.y0), std::min(r.x1, p.x1), std::min(r.y1, p.y1)};
        // Masks that do not overlap collapse to an empty width or height instead of an inverted
        // rectangle.
        if (r.x1 < r.x0) r.x1 = r.x0;
        if (r.y1 < r.y0) r.y1 = r.y0;
    }
    clips_.push_back(r);
    return int(clips_.size()) - 1;
}

void Layout::visit(Object& o, const Affine& parent, float alpha, bool raycasts, int clip, bool ui) {
    // Must precede the recursion: it writes the child positions that the children's own
    // local_matrix() calls read.
    if (o.grid) apply_grid(o);
    // A root canvas contributes only its offset here; its scale is already in the parent
    // transform.
    Affine m = o.canvas && ui && !o.parent() ? parent * Affine::translate(o.position.xy()) : parent * o.local_matrix();
    // Becomes part of m, so children and the click area shrink along with the held button.
    if (o.button && o.button->pressed) m = m * Affine::scale({0.95f, 0.95f});
    if (o.canvas_group) {
        alpha *= std::clamp(o.canvas_group->alpha, 0.0f, 1.0f);
        // Once a group lets clicks through, no group deeper down can turn them back on.
        raycasts = raycasts && o.canvas_group->blocks_raycasts;
    }
    o.layout.to_screen = m;
    o.layout.alpha = alpha;
    (ui ? ui_ : world_).push_back({&o, clip});
    bool target = (o.image && o.image->raycast_target) || (o.text && o.text->raycast_target);
    if (ui && raycasts && target) {
        Affine inv;
        // A transform that cannot be inverted, such as a zero scale, leaves the object without a
        // target.
        if (m.invert(inv)) {
            auto [lo, hi] = o.local_rect();
            targets_.push_back({&o, inv, lo, hi, clip});
        }
    }
    // Replaced after the object itself was stored, so a mask clips its children but not its own
    // item or target.
    if (o.mask) clip = push_clip(o, m, clip, ui);
    for (auto& c : o.children())
        if (c->active_self()) visit(*c, m, alpha, raycasts, clip, ui);
}

// Inside the target's clip and its rectangle, and not destroyed since the layout.
bool Layout::hits(const Target& t, Vec2 p) const {
    if (t.clip >= 0) {
        const ClipRect& c = clips_[t.clip];
        if (p.x < c.x0 || p.x > c.x1 || p.y < c.y0 || p.y > c.y1) return false;
    }
    if (t.object->destroyed()) return false;
    // Testing in local space keeps the check exact for rotated or scaled objects.
    Vec2 l = t.inverse.apply(p);
    return l.x >= t.min.x && l.x <= t.max.x && l.y >= t.min.y && l.y <= t.max.y;
}

Object* Layout::hit_test(Vec2 p) const {
    if (stale()) return nullptr;
    for (auto it = targets_.rbegin(); it != targets_.rend(); ++it)
        if (hits(*it, p)) return it->object;
    return nullptr;
}

std::vector<Object*> Layout::hit_all(Vec2 p) const {
    std::vector<Object*> out;
    if (stale()) return out;
    for (auto it = targets_.rbegin(); it != targets_.rend(); ++it)
        if (hits(*it, p)) out.push_back(it->object);
    return out;
}

}  // namespace engine::ui
