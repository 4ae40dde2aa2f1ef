/*
 * Implements the nodes of the scene tree: ownership runs down through unique_ptr children, while
 * raw parent pointers lead up to a root, the one node that knows its Scene. Sizes, matrices, paths
 * and activity are worked out by walking those parents on each call, so nothing has to be
 * invalidated when a node moves. rect_size() feeds anchor_offset(), which local_matrix() adds to
 * position and world_matrix() chains upwards. The rest is the behaviour of toggles, input fields
 * and particle bursts.
 */
#include "engine/scene/object.hpp"

#include <algorithm>
#include <cmath>

#include "engine/scene/scene.hpp"

namespace engine::scene {

namespace {
constexpr float kDeg = 3.14159265358979f / 180.0f;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", stored as C3 A9,
// counts as one.
std::size_t utf8_length(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}
}  // namespace

Object::Object(std::string name) : name_(std::move(name)) {}
Object::~Object() = default;

bool Object::active_in_hierarchy() const {
    for (const Object* o = this; o; o = o->parent_)
        if (!o->active_) return false;
    return true;
}

void Object::set_active(bool on) {
    if (destroyed_) return;
    active_ = on;
}

std::size_t Object::sibling_index() const {
    if (!parent_) return 0;
    for (std::size_t i = 0; i < parent_->children_.size(); ++i)
        if (parent_->children_[i].get() == this) return i;
    return 0;
}

Object& Object::add_child(std::string name) { return add_child(std::make_unique<Object>(std::move(name))); }

// The child must already be detached, since no former owner's list is touched here. An index below
// 0 or past the end appends: index 1 in [A, B] gives [A, X, B], index 2 gives [A, B, X].
Object& Object::add_child(std::unique_ptr<Object> child, std::ptrdiff_t index) {
    Object* raw = child.get();
    raw->parent_ = this;
    raw->scene_ = nullptr;
    if (index < 0 || std::size_t(index) >= children_.size())
        children_.push_back(std::move(child));
    else
        children_.insert(children_.begin() + index, std::move(child));
    return *raw;
}

std::unique_ptr<Object> Object::remove_child(Object& child) {
    auto it = std::find_if(children_.begin(), children_.end(), [&](auto& c) { return c.get() == &child; });
    if (it == children_.end()) return nullptr;
    auto out = std::move(*it);
    children_.erase(it);
    out->parent_ = nullptr;
    return out;
}

namespace {
std::unique_ptr<Object> clone_into(const Object& src, std::vector<std::pair<const Object*, Object*>>& map) {
    auto o = std::make_unique<Object>(src.name());
    o->set_active(src.active_self());
    o->position = src.position;
    o->rotation = src.rotation;
    o->scale = src.scale;
    o->rect = src.rect;
    o->canvas = src.canvas;
    o->image = src.image;
    o->text = src.text;
    o->button = src.button;
    if (o->button) o->button->pressed = false;
    o->toggle = src.toggle;
    o->input = src.input;
    if (o->input) o->input->focused = false;
    o->grid = src.grid;
    o->sprite_renderer = src.sprite_renderer;
    o->particles = src.particles;
    o->mask = src.mask;
    o->audio = src.audio;
    // The copy starts like a freshly loaded source: no backend, not playing, and asking to play
    // only if play_on_awake is set.
    if (o->audio) {
        o->audio->backend.reset();
        o->audio->playing = false;
        o->audio->stop_requested = false;
        o->audio->play_requested = o->audio->play_on_awake;
    }
    o->collider = src.collider;
    o->canvas_group = src.canvas_group;
    o->widget = src.widget;
    o->widget_events = src.widget_events;
    map.emplace_back(&src, o.get());
    for (auto& c : src.children())
        if (!c->destroyed()) o->add_child(clone_into(*c, map));
    return o;
}
}  // namespace

std::unique_ptr<Object> Object::clone() const {
    std::vector<std::pair<const Object*, Object*>> map;
    auto out = clone_into(*this, map);
    // A second pass is needed because a toggle's graphic may be its child and so copied after it;
    // only the full map can translate the pointer.
    for (auto& [from, to] : map) {
        if (!to->toggle || !to->toggle->graphic) continue;
        Object* g = nullptr;
        for (auto& [f, t] : map)
            if (f == from->toggle->graphic) g = t;
        to->toggle->graphic = g;  // a graphic outside the copied tree is not shared
    }
    return out;
}

void Object::destroy() {
    // The flags are written directly because set_active() does nothing once destroyed_ is set. A
    // detached tree has no scene to notify.
    destroyed_ = true;
    active_ = false;
    if (Scene* s = scene()) s->note_destroyed();
}

// Empty segments are skipped, so "A//B" equals "A/B" and "" returns this object; ".." above the
// root gives nullptr. Among children with the same name the first one not destroyed is taken, and
// the others are not tried if the rest of the path fails there.
Object* Object::find(std::string_view path) {
    Object* cur = this;
    while (!path.empty() && cur) {
        auto slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            cur = cur->parent_;
            continue;
        }
        Object* next = nullptr;
        for (auto& c : cur->children_)
            if (!c->destroyed_ && c->name_ == part) {
                next = c.get();
                break;
            }
        cur = next;
    }
    return cur;
}

std::string Object::path() const {
    std::vector<const Object*> chain;
    for (const Object* o = this; o; o = o->parent_) chain.push_back(o);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!out.empty()) out += '/';
        out += (*it)->name_;
    }
    return out;
}

Scene* Object::scene() const {
    const Object* o = this;
    while (o->parent_) o = o->parent_;
    return o->scene_;
}

Object* Object::canvas_root() const {
    for (const Object* o = this; o; o = o->parent_)
        if (o->canvas) return const_cast<Object*>(o);
    return nullptr;
}

Vec2 Object::parent_size() const {
    if (!parent_ || !parent_->is_ui()) return {0, 0};
    return parent_->rect_size();
}

// The anchors take a share of the parent's size and rect.size is added: in a parent 800 wide,
// anchors 0 to 1 with size.x -40 give 760, while equal anchors give size.x itself.
Vec2 Object::rect_size() const {
    if (canvas) return canvas->size;
    if (!parent_ || !parent_->is_ui()) return rect.size;
    Vec2 p = parent_->rect_size();
    return {(rect.anchor_max.x - rect.anchor_min.x) * p.x + rect.size.x,
            (rect.anchor_max.y - rect.anchor_min.y) * p.y + rect.size.y};
}

void Object::set_rect_size(Vec2 s) {
    if (canvas) return;
    Vec2 cur = rect_size();
    // Adding the difference leaves the anchors' share alone: to go from 760 to 700 in that parent,
    // size.x moves from -40 to -100.
    rect.size = rect.size + (s - cur);
}

std::pair<Vec2, Vec2> Object::local_rect() const {
    Vec2 s = rect_size();
    return {{-rect.pivot.x * s.x, -rect.pivot.y * s.y}, {(1 - rect.pivot.x) * s.x, (1 - rect.pivot.y) * s.y}};
}

Vec2 Object::anchor_offset() const {
    if (canvas || !parent_ || !parent_->is_ui()) return {0, 0};
    Vec2 p = parent_->rect_size();
    // The parent's lower-left corner in its own frame. A canvas is centred whatever its pivot, so
    // anchors (1, 1) in an 800x600 canvas end at (400, 300).
    Vec2 pmin{-parent_->rect.pivot.x * p.x, -parent_->rect.pivot.y * p.y};
    if (parent_->canvas) pmin = {-0.5f * p.x, -0.5f * p.y};
    float ax = rect.anchor_min.x + (rect.anchor_max.x - rect.anchor_min.x) * rect.pivot.x;
    float ay = rect.anchor_min.y + (rect.anchor_max.y - rect.anchor_min.y) * rect.pivot.y;
    return {pmin.x + ax * p.x, pmin.y + ay * p.y};
}

// Points are scaled first, then rotated, then moved; another order would shear or shift the
// result. Turning about y by 60 degrees halves the width (cos 60 = 0.5), and by 180 mirrors it.
Affine Object::local_matrix() const {
    Vec2 t = anchor_offset() + position.xy();
    Affine m = Affine::translate(t);
    if (rotation.z != 0) m = m * Affine::rotate_degrees(rotation.z);
    float sx = scale.x * (rotation.y != 0 ? std::cos(rotation.y * kDeg) : 1.0f);
    float sy = scale.y * (rotation.x != 0 ? std::cos(rotation.x * kDeg) : 1.0f);
    if (sx != 1 || sy != 1) m = m * Affine::scale({sx, sy});
    return m;
}

Affine Object::world_matrix() const {
    Affine m = local_matrix();
    for (const Object* o = parent_; o; o = o->parent_) m = o->local_matrix() * m;
    return m;
}

Vec3 Object::world_position() const {
    Vec2 xy = anchor_offset() + position.xy();
    // z is a plain sum up the parents, which their rotation and scale do not affect;
    // set_world_position() subtracts the same sum.
    float z = position.z;
    if (parent_) {
        xy = parent_->world_matrix().apply(xy);
        for (const Object* o = parent_; o; o = o->parent_) z += o->position.z;
    }
    return {xy.x, xy.y, z};
}

void Object::set_world_position(Vec3 p) {
    if (!parent_) {
        position = {p.x - anchor_offset().x, p.y - anchor_offset().y, p.z};
        return;
    }
    Affine inv;
    Vec2 local = p.xy();
    // When the parent's matrix has no inverse, for instance at scale 0, the world xy is taken as
    // the local one.
    if (parent_->world_matrix().invert(inv)) local = inv.apply(local);
    float z = p.z;
    for (const Object* o = parent_; o; o = o->parent_) z -= o->position.z;
    Vec2 off = anchor_offset();
    position = {local.x - off.x, local.y - off.y, z};
}

// The point is brought into the object's own frame, so rotation and scale need no handling of
// their own. Edges count as inside: size 2 with offset 1 covers x from 0 to 2.
bool Object::overlap_point(Vec2 world) const {
    if (!collider || !collider->enabled || !active_in_hierarchy()) return false;
    Affine inv;
    if (!world_matrix().invert(inv)) return false;
    Vec2 p = inv.apply(world) - collider->offset;
    return std::fabs(p.x) <= collider->size.x * 0.5f && std::fabs(p.y) <= collider->size.y * 0.5f;
}

Object* find_widget(Object& root, std::string_view widget) {
    if (!root.active_in_hierarchy()) return nullptr;
    if (root.widget == widget) return &root;
    for (auto& c : root.children())
        if (Object* hit = find_widget(*c, widget)) return hit;
    return nullptr;
}

// --- components with behaviour

void Toggle::set_is_on(bool on) {
    // The change is noted before is_on is overwritten; the graphic is synced even when nothing
    // changed, but the callback fires only on a change.
    bool changed = on != is_on;
    is_on = on;
    if (graphic) graphic->set_active(on);
    if (changed && on_value_changed) on_value_changed(on);
}

void InputField::type(std::string_view s) {
    std::string add;
    add.reserve(s.size());
    for (unsigned char c : s)
        if (c >= 0x20 && c != 0x7F) add += char(c);
    // The limit counts characters, not bytes, and 0 means none. With limit 5 and text "abc",
    // typing "déf" keeps "dé": at "f", 3 + 2 + 1 exceeds 5, and i already stands after both bytes
    // of "é".
    if (character_limit) {
        std::size_t have = utf8_length(text);
        std::size_t i = 0, n = 0;
        while (i < add.size()) {
            std::size_t j = i + 1;
            while (j < add.size() && (static_cast<unsigned char>(add[j]) & 0xC0) == 0x80) ++j;
            if (have + n + 1 > character_limit) break;
            ++n;
            i = j;
        }
        add.resize(i);
    }
    if (add.empty()) return;
    text += add;
    if (on_value_changed) on_value_changed(text);
}

void InputField::backspace() {
    if (text.empty()) return;
    // Steps back over continuation bytes so that a whole character goes, not half of one.
    std::size_t i = text.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    text.resize(i);
    if (on_value_changed) on_value_changed(text);
}

void InputField::set_text(std::string_view s) {
    // Since text is cleared first, s must not view it. type() reports a non-empty result, so the
    // callback below is left for the empty case.
    text.clear();
    type(s);
    if (text.empty() && on_value_changed) on_value_changed(text);
}

void ParticleEffect::play() {
    particles.clear();
    // A xorshift state of 0 would stay 0 for ever, hence the 1. The seed is stored before the
    // first draw, so replaying gives the same burst, and reordering the rnd() calls below changes
    // it.
    std::uint32_t st = seed ? seed : 1;
    auto rnd = [&st]() {
        st ^= st << 13;
        st ^= st >> 17;
        st ^= st << 5;
        return float(st & 0xFFFFFF) / float(0x1000000);
    };
    seed = st;
    for (int i = 0; i < count; ++i) {
        // Each particle gets its own sector plus up to 0.8 of a sector: with count 4, particle 1
        // flies between 90 and 162 degrees.
        float ang = (float(i) + rnd() * 0.8f) / float(std::max(count, 1)) * 6.2831853f;
        float sp = speed * (0.45f + 0.55f * rnd());
        Particle p;
        p.vel = {std::cos(ang) * sp, std::sin(ang) * sp};
        p.life = duration * (0.6f + 0.4f * rnd());
        p.size = size * (0.6f + 0.6f * rnd());
        p.spin = (rnd() - 0.5f) * 360.0f;
        p.sparkle = i % 3 == 0;
        particles.push_back(p);
    }
}

void ParticleEffect::update(float dt) {
    for (auto& p : particles) {
        p.age += dt;
        p.vel.y += gravity * dt;
        p.pos = p.pos + p.vel * dt;
    }
    std::erase_if(particles, [](const Particle& p) { return p.age >= p.life; });
}

}  // namespace engine::scene
