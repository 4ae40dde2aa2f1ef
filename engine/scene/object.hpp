#pragma once
// A scene object: a named node of the scene tree with a transform, a rectangle and optional
// components. Objects under a Canvas are UI objects: their positions are canvas units with the
// origin at the canvas centre and y up. Other objects live in world units (see Camera).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/types.hpp"
#include "engine/scene/affine.hpp"
#include "engine/scene/components.hpp"

namespace engine::scene {

class Scene;

class Object {
public:
    explicit Object(std::string name = "Object");
    ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // --- identity and hierarchy
    const std::string& name() const { return name_; }
    void set_name(std::string n) { name_ = std::move(n); }
    bool active_self() const { return active_; }
    bool active_in_hierarchy() const;
    void set_active(bool on);

    Object* parent() const { return parent_; }
    std::size_t child_count() const { return children_.size(); }
    Object* child(std::size_t i) const { return i < children_.size() ? children_[i].get() : nullptr; }
    const std::vector<std::unique_ptr<Object>>& children() const { return children_; }
    std::size_t sibling_index() const;

    Object& add_child(std::string name);
    Object& add_child(std::unique_ptr<Object> child, std::ptrdiff_t index = -1);
    // Detaches a direct child and hands it over; nullptr if it is not a child of this object.
    std::unique_ptr<Object> remove_child(Object& child);
    // Marks the object for destruction: it goes inactive at once and is deleted by
    // Scene::collect_destroyed() (run at the end of each frame), so pointers held during the
    // current frame stay valid.
    void destroy();
    bool destroyed() const { return destroyed_; }
    // A detached deep copy: transform, rect, components, widget and children (a toggle's
    // graphic points into the copy; audio playback state is not copied). Add it where it goes.
    std::unique_ptr<Object> clone() const;

    // Relative path lookup: "Panel/PlayButton". "." is this object, ".." the parent.
    Object* find(std::string_view path);
    std::string path() const;  // from the scene root: "Canvas/Panel/PlayButton"
    Scene* scene() const;       // the scene of this object's root, if any

    // --- transform (local, Euler degrees, scale). Rotation about z turns the object; about y
    // it squashes horizontally by cos (a card turning over), about x vertically.
    Vec3 position{0, 0, 0};
    Vec3 rotation{0, 0, 0};
    Vec3 scale{1, 1, 1};
    RectTransform rect;

    Vec3 world_position() const;
    void set_world_position(Vec3 p);
    Affine local_matrix() const;
    Affine world_matrix() const;  // canvas units for UI objects, world units otherwise
    // The rectangle size in canvas units (anchors applied to the parent's size).
    Vec2 rect_size() const;
    // Sets the size delta so that rect_size() becomes s.
    void set_rect_size(Vec2 s);
    // Rectangle in the object's own frame, pivot at the origin: {min, max}.
    std::pair<Vec2, Vec2> local_rect() const;
    bool is_ui() const { return canvas_root() != nullptr; }
    Object* canvas_root() const;  // nearest self-or-ancestor with a Canvas

    // --- components
    std::optional<Canvas> canvas;
    std::optional<Image> image;
    std::optional<Text> text;
    std::optional<Button> button;
    std::optional<Toggle> toggle;
    std::optional<InputField> input;
    std::optional<GridLayout> grid;
    std::optional<SpriteRenderer> sprite_renderer;
    std::optional<ParticleEffect> particles;
    std::optional<SpriteMask> mask;
    std::optional<AudioSource> audio;
    std::optional<BoxCollider2D> collider;
    std::optional<CanvasGroup> canvas_group;

    // --- widget: clicks on this object (or a descendant without a widget of its own) become
    // widget events carrying this name. Empty: not a widget.
    std::string widget;
    WidgetEvents widget_events;

    // World-space point test against the BoxCollider2D (false without an enabled collider).
    bool overlap_point(Vec2 world) const;

    // Written by ui::Layout each frame and read by the renderer and hit testing.
    struct LayoutCache {
        Affine to_screen;      // own frame -> screen pixels
        float alpha = 1;       // canvas group alpha from above
        bool visible = false;  // active in hierarchy and laid out this frame
    } layout;

private:
    friend class Scene;
    std::string name_;
    bool active_ = true;
    bool destroyed_ = false;
    Object* parent_ = nullptr;
    Scene* scene_ = nullptr;  // set on roots only
    std::vector<std::unique_ptr<Object>> children_;

    Vec2 parent_size() const;
    Vec2 anchor_offset() const;  // anchor reference point relative to the parent's pivot
};

// First active-in-hierarchy object (depth first, child order) under roots whose widget name is
// `widget`.
Object* find_widget(Object& root, std::string_view widget);

}  // namespace engine::scene
