#pragma once
// A loaded scene: root objects, the main camera, declarative navigation, authored conversion
// lists, and the Scope that owns the scene's asynchronous operations. Destroying a scene
// destroys its Scope first (suspended operations die), then its objects.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/async/scope.hpp"
#include "engine/scene/camera.hpp"
#include "engine/scene/object.hpp"

namespace engine::ecs {
class World;
class ConverterRegistry;
}  // namespace engine::ecs

namespace engine::scene {

// A scene file that cannot be read or is malformed; what() names the file and the object.
struct SceneError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Resolves a scene reference by path: absolute ("Canvas/Panel/Bar") from the scene's roots,
// or relative to the object that carries the conversion list ("./Fill", "../Sibling", ".").
using RefResolver = std::function<Object*(std::string_view path)>;

struct ConvertEntry {
    std::string converter;
    std::unique_ptr<nlohmann::json> values;  // authored values; {"ref": "path"} for references
    ConvertEntry(std::string c, std::unique_ptr<nlohmann::json> v);
    ConvertEntry(ConvertEntry&&) noexcept;
    ConvertEntry& operator=(ConvertEntry&&) noexcept;
    ~ConvertEntry();
};

struct ConvertList {
    Object* object = nullptr;
    std::vector<ConvertEntry> entries;
    bool destroy_after = false;  // "convertAndDestroy": the list is dropped once converted
    bool converted = false;
};

// On a click of `widget`: show, hide and toggle objects by path, then play a sound by clip name.
struct NavigationRule {
    std::string widget;
    std::vector<std::string> show, hide, toggle;
    std::string sound;
    bool fade = true;  // shown objects with a CanvasGroup fade in over 0.25 s
    // Widget names also clicked by this click, after the sender's own: one button can enter a
    // room and leave the one the player was in (each handler skips what would change nothing).
    std::vector<std::string> raise;
};

class Scene {
public:
    explicit Scene(std::string name);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Reads assets/scenes/<name>.json. Throws SceneError.
    static std::unique_ptr<Scene> load(std::string_view name);
    // Builds a scene from JSON text; `name` is used in errors. Throws SceneError.
    static std::unique_ptr<Scene> parse(std::string_view name, std::string_view json_text);

    const std::string& name() const { return name_; }
    async::Scope& scope() { return *scope_; }
    Camera camera;

    Object& add_root(std::string name);
    Object& add_root(std::unique_ptr<Object> root);
    // A new instance of one of the file's templates, as the last child of `parent`, named `name`
    // (default: the template's name). Its convert list waits for the next convert(). Throws
    // SceneError for an unknown template.
    Object* instantiate(std::string_view template_name, Object& parent, std::string name = "");
    std::unique_ptr<Object> remove_root(Object& root);
    const std::vector<std::unique_ptr<Object>>& roots() const { return roots_; }

    // "Canvas/Panel/PlayButton": the first segment names a root.
    Object* find(std::string_view path) const;
    // First active object with this widget name, depth first over roots in order.
    Object* find_widget(std::string_view widget) const;
    // Every object (active or not) with this widget name.
    std::vector<Object*> find_widgets(std::string_view widget) const;
    // Every active object whose enabled BoxCollider2D contains the world point, in tree order.
    std::vector<Object*> overlap_point(Vec2 world) const;
    // Visits every object depth first in child order.
    void for_each(const std::function<void(Object&)>& fn) const;

    // Per frame: particles advance, navigation fades run, destroyed objects are deleted.
    void update(float dt);
    // Detaches destroyed objects; they are freed at the next call, so a layout built before
    // this call never points at freed memory.
    void collect_destroyed();
    void note_destroyed() { has_destroyed_ = true; }
    // Bumped whenever any scene is destroyed: layouts built before are stale.
    static std::uint64_t teardown_generation();

    // Mixer groups (name, parent) the scene's sources route to, added by the audio module.
    std::vector<std::pair<std::string, std::string>> audio_groups;

    // --- navigation
    std::vector<NavigationRule> navigation;
    std::function<void(std::string_view clip)> sound_hook;
    // Applies the rules of the sender's widget name. Called by ui::EventSystem on a click.
    void handle_click(const Object& sender);
    // The widget names the rules of this widget raise, in rule order.
    std::vector<std::string_view> raised_by(std::string_view widget) const;

    // --- conversion: lists of authored converters, in scene order (active or not).
    std::vector<ConvertList>& conversions() { return conversions_; }
    // Calls fn for each list not converted yet (objects instantiated since the last call are
    // picked up by the next) with a resolver bound to its object, then drops the lists flagged
    // convertAndDestroy.
    void for_each_conversion(const std::function<void(Object&, std::span<const ConvertEntry>, const RefResolver&)>& fn);
    Object* resolve(const Object* from, std::string_view path) const;
    // One entity per conversion list, one registry converter per entry (see convert.hpp).
    // Returns the number of entities made; failing entries are logged with the object's path.
    std::size_t convert(ecs::World& world, const ecs::ConverterRegistry& registry);

    // --- behaviours: the objects' "behaviours" lists (type + values), built by a behaviour host
    // (engine/behaviour); `converted` marks a list already built.
    std::vector<ConvertList>& behaviour_lists() { return behaviours_; }

    // The scene manager's scene for objects that survive scene loads.
    bool persistent() const { return persistent_; }

private:
    friend class SceneLoader;
    friend class SceneManager;
    std::string name_;
    std::unique_ptr<async::Scope> scope_;
    std::vector<std::unique_ptr<Object>> roots_;
    std::vector<ConvertList> conversions_;
    std::vector<ConvertList> behaviours_;
    bool persistent_ = false;
    struct Fade {
        Object* object;
        float t;
    };
    std::vector<Fade> fades_;
    std::vector<std::unique_ptr<Object>> graveyard_;
    std::unique_ptr<nlohmann::json> templates_;
    bool has_destroyed_ = false;
};

enum class LoadMode { Single, Additive };

// A scene load that completes between frames (SceneManager::end_frame): the file is read at
// the first end_frame (progress 0.9), and the scene is added once allow_activation is true
// (progress 1, done). A file that cannot be read ends the operation with error().
class LoadOperation {
public:
    float progress() const { return progress_; }
    bool is_done() const { return done_; }
    bool allow_activation = true;
    Scene* scene() const { return scene_; }  // once done, unless it failed
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }

private:
    friend class SceneManager;
    std::string name_;
    LoadMode mode_ = LoadMode::Single;
    std::unique_ptr<Scene> loaded_;
    Scene* scene_ = nullptr;
    float progress_ = 0;
    bool done_ = false;
    std::string error_;
};

// Owns the loaded scenes. Loading Single replaces every loaded scene; Additive adds one.
class SceneManager {
public:
    SceneManager();
    ~SceneManager();

    // Throws SceneError; on failure the scenes already loaded stay as they were.
    Scene& load(std::string_view name, LoadMode mode = LoadMode::Single);
    Scene& add(std::unique_ptr<Scene> scene, LoadMode mode = LoadMode::Single);
    void unload(Scene& scene);
    // Tears the active scene down (its Scope first, then its objects) and loads it again from
    // its file. A scene built in code (not from a file) is rebuilt by `rebuild` if set.
    Scene& reload_active();
    // Deferred reload, applied by end_frame(): safe from handlers and operations of the scene.
    void request_reload() { reload_requested_ = true; }
    // Deferred load; set allow_activation false on the result to hold the scene at 0.9.
    std::shared_ptr<LoadOperation> load_async(std::string_view name, LoadMode mode = LoadMode::Single,
                                              bool allow_activation = true);

    // "DontDestroyOnLoad": made on first use; single loads never replace it and it is never the
    // active scene.
    Scene& persistent();

    Scene* active() const { return active_; }
    void set_active(Scene& s) { active_ = &s; }
    Scene* find_scene(std::string_view name) const;
    std::vector<Scene*> scenes() const;
    // Searches every loaded scene.
    Object* find(std::string_view path) const;
    Object* find_widget(std::string_view widget) const;

    // Per frame: scenes update, then a requested reload happens.
    void update(float dt);
    void end_frame();

    // Handed to every scene loaded from now on.
    std::function<void(std::string_view clip)> sound_hook;
    // Called after a scene is loaded and before one is torn down (before its Scope dies).
    std::function<void(Scene&)> on_loaded;
    std::function<void(Scene&)> on_unloading;
    // Builds a scene that has no file (for reload_active); given the scene's name.
    std::function<std::unique_ptr<Scene>(std::string_view)> rebuild;

private:
    void teardown(std::unique_ptr<Scene> s);
    std::vector<std::unique_ptr<Scene>> scenes_;
    std::vector<bool> from_file_;
    Scene* active_ = nullptr;
    bool reload_requested_ = false;
    std::vector<std::shared_ptr<LoadOperation>> pending_;
};

}  // namespace engine::scene
