#pragma once
// Behaviours: code components on scene objects with lifecycle hooks, driven by the frame loop.
//
// A Behaviour wakes (awake, then on_enable when enabled) as soon as it is added to an object that
// is active in the hierarchy, or later when its object becomes active; start runs once before its
// first update; on_enable / on_disable follow the object's active state and the behaviour's own
// enabled flag; on_destroy runs when the behaviour, its object (or an ancestor) is destroyed, or
// its scene is unloaded. Within one phase behaviours run by execution_order(), then by the order
// they were added. Behaviours added in one batch (a scene's "behaviours" lists) wake in execution
// order.
//
//   behaviour::Behaviours host(scenes);          // one per program; attach() hooks scene loads
//   frame.add_update([&](const app::Clock& c) { host.update(c); });
//   auto& spin = host.add<Spinner>(*scene.find("Canvas/Logo"), 90.f);
//
// A behaviour that implements di::Injectable gets construct(container) just before it wakes when
// the host has a container then (set_container). dont_destroy_on_load moves an object's root into the
// scene manager's persistent scene, which single loads never replace.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace engine::app {
class Clock;
}
namespace engine::di {
class Container;
}
namespace engine::scene {
class Object;
class Scene;
class SceneManager;
}  // namespace engine::scene

namespace engine::behaviour {

class Behaviours;

class Behaviour {
public:
    virtual ~Behaviour() = default;
    Behaviour(const Behaviour&) = default;  // copies (pools) get their own object and lifecycle
    Behaviour& operator=(const Behaviour&) = delete;

    scene::Object& object() const { return *object_; }
    Behaviours& host() const { return *host_; }
    bool enabled() const { return enabled_; }
    void set_enabled(bool on);
    // Awake, enabled, and on an object active in the hierarchy.
    bool is_active_and_enabled() const { return live_; }
    bool destroyed() const { return destroyed_; }
    // Lower runs earlier in every phase; ties keep the order of adding.
    virtual int execution_order() const { return 0; }
    // Destroys this behaviour at the end of the host's next update (on_disable, on_destroy).
    void destroy();

protected:
    Behaviour() = default;
    virtual void awake() {}
    virtual void on_enable() {}
    virtual void start() {}
    virtual void update() {}
    virtual void on_disable() {}
    virtual void on_destroy() {}
    // A click on this behaviour's object (its widget), delivered by Behaviours::click.
    virtual void on_click() {}

private:
    friend class Behaviours;
    scene::Object* object_ = nullptr;
    Behaviours* host_ = nullptr;
    std::uint64_t seq_ = 0;
    bool enabled_ = true;
    bool awoken_ = false;
    bool live_ = false;
    bool started_ = false;
    bool destroyed_ = false;
    bool doomed_ = false;
};

class Behaviours {
public:
    // Builds a behaviour named in a scene file's "behaviours" list on `object` from its values;
    // throws std::invalid_argument for bad values.
    using Factory = std::function<Behaviour&(Behaviours&, scene::Object& object, const nlohmann::json& values)>;

    explicit Behaviours(scene::SceneManager* scenes = nullptr);
    ~Behaviours();  // destroys every behaviour still alive (on_disable, on_destroy)
    Behaviours(const Behaviours&) = delete;
    Behaviours& operator=(const Behaviours&) = delete;

    // The host most recently made and not yet destroyed (for statics such as singletons).
    static Behaviours* current();

    void set_container(di::Container* c) { container_ = c; }
    di::Container* container() const { return container_; }
    scene::SceneManager* scenes() const { return scenes_; }
    // Hooks the scene manager's loads and unloads (keeping hooks already set): a loaded scene's
    // "behaviours" lists are built, an unloading scene's behaviours are destroyed.
    void attach();

    template <class T, class... A>
    T& add(scene::Object& object, A&&... args) {
        static_assert(std::is_base_of_v<Behaviour, T>);
        auto p = std::make_unique<T>(std::forward<A>(args)...);
        T& ref = *p;
        adopt(object, std::move(p));
        return ref;
    }
    // First live-or-not behaviour of type T on the object (not destroyed).
    template <class T>
    T* get(const scene::Object& object) const {
        for (auto& b : all_)
            if (!b->doomed_ && b->object_ == &object)
                if (auto* t = dynamic_cast<T*>(b.get())) return t;
        return nullptr;
    }
    // First behaviour of type T anywhere (in order of adding).
    template <class T>
    T* find() const {
        for (auto& b : all_)
            if (!b->doomed_)
                if (auto* t = dynamic_cast<T*>(b.get())) return t;
        return nullptr;
    }

    // Behaviours added inside a batch wake together, in execution order, when it closes.
    class Batch {
    public:
        explicit Batch(Behaviours& h) : h_(h) { ++h_.batch_depth_; }
        ~Batch() { if (--h_.batch_depth_ == 0) h_.flush(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
    private:
        Behaviours& h_;
    };

    void register_type(std::string name, Factory f);
    bool has_type(std::string_view name) const;
    // Builds the scene's "behaviours" lists not built yet (one batch). Errors name the object.
    void instantiate(scene::Scene& scene);

    // One frame: wake/enable/disable by active state, start, update, then destroy what was
    // destroyed (behaviours, objects marked destroyed).
    void update(const app::Clock& clock);
    void update(double dt, double unscaled_dt);
    double delta() const { return dt_; }
    double unscaled_delta() const { return unscaled_dt_; }

    // Runs on_disable and on_destroy now for every behaviour on `object` and below, then marks the
    // object destroyed (freed by its scene at the end of the frame).
    void destroy_now(scene::Object& object);
    // Sets the object's active flag and wakes, enables or disables its behaviours (and those
    // below it) at once instead of at the next update.
    void set_active(scene::Object& object, bool on);
    // Runs on_click of the live behaviours on `object` (a widget that was clicked), in order.
    void click(scene::Object& object);
    // Destroys the behaviours of a scene about to go away (call before its objects are freed).
    void scene_unloading(scene::Scene& scene);
    // Moves the object's root into the persistent scene. False (logged) without a scene manager.
    bool dont_destroy_on_load(scene::Object& object);

    std::size_t size() const { return all_.size(); }

private:
    friend class Behaviour;
    void adopt(scene::Object& object, std::unique_ptr<Behaviour> b);
    void flush();
    void sync(Behaviour& b);
    void kill(Behaviour& b);
    void collect();
    const std::vector<Behaviour*>& ordered();

    scene::SceneManager* scenes_;
    di::Container* container_ = nullptr;
    Behaviours* previous_current_ = nullptr;
    std::vector<std::unique_ptr<Behaviour>> all_;
    std::vector<Behaviour*> pending_;
    std::vector<Behaviour*> order_;
    std::vector<Behaviour*> snapshot_;
    std::unordered_map<std::string, Factory> factories_;
    std::uint64_t next_seq_ = 1;
    int batch_depth_ = 0;
    bool order_dirty_ = false;
    bool any_doomed_ = false;
    bool updating_ = false;
    bool attached_ = false;
    std::function<void(scene::Scene&)> prev_loaded_, prev_unloading_;
    double dt_ = 0, unscaled_dt_ = 0;
};

}  // namespace engine::behaviour
