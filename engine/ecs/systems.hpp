#pragma once
// Systems and the schedule that runs them in order. Shared objects (services, scene
// references) are handed over by type before init(): systems.share<T>(ptr) or
// systems.inject(a, b, c); a system reads them with systems.shared<T>().
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ecs/world.hpp"

namespace engine::ecs {

class Systems;

// Every step is optional. A system that throws from a step has the exception logged with
// its name; the schedule goes on with the next system.
class System {
public:
    virtual ~System() = default;
    virtual void init(Systems&) {}
    virtual void run(Systems&) {}
    virtual void destroy(Systems&) {}
};

class Systems {
public:
    explicit Systems(World& world) : world_(&world) {}
    ~Systems() { destroy(); }
    Systems(const Systems&) = delete;
    Systems& operator=(const Systems&) = delete;

    World& world() const noexcept { return *world_; }

    template <class S>
    S& add(std::unique_ptr<S> s) {
        static_assert(std::is_base_of_v<System, S>);
        S& ref = *s;
        names_.push_back(detail::type_name(typeid(S).name()));
        systems_.push_back(std::move(s));
        failures_.push_back(0);
        return ref;
    }
    template <class S, class... A>
    S& emplace(A&&... a) {
        return add(std::make_unique<S>(std::forward<A>(a)...));
    }

    // Hands a shared object to every system by its type (sharing the same type again
    // replaces it). Two objects of one type are told apart by a key.
    template <class T>
    Systems& share(T* object, std::string_view key = {}) {
        const TypeId t = detail::type_id<T>();
        for (Shared& sh : shared_)
            if (sh.type == t && sh.key == key) {
                sh.object = object;
                return *this;
            }
        shared_.push_back({t, std::string(key), static_cast<void*>(object)});
        return *this;
    }
    template <class... T>
    Systems& inject(T*... objects) {
        (share<T>(objects), ...);
        return *this;
    }
    // Throws std::logic_error naming the type (and key) when nothing of it was shared.
    template <class T>
    T& shared(std::string_view key = {}) const {
        if (T* p = find_shared<T>(key)) return *p;
        throw std::logic_error("no shared object of type " + detail::type_name(typeid(T).name()) +
                               (key.empty() ? std::string() : " with key '" + std::string(key) + "'"));
    }
    template <class T>
    T* find_shared(std::string_view key = {}) const noexcept {
        const TypeId t = detail::type_id<T>();
        for (const Shared& sh : shared_)
            if (sh.type == t && sh.key == key) return static_cast<T*>(sh.object);
        return nullptr;
    }

    // init once in order; run every system in order, then delete the frame's widget
    // events; destroy in reverse order, once (later calls and runs do nothing).
    void init();
    void run();
    void destroy();

    bool initialized() const noexcept { return initialized_; }
    bool destroyed() const noexcept { return destroyed_; }
    std::size_t size() const noexcept { return systems_.size(); }
    System& at(std::size_t i) const { return *systems_.at(i); }
    const std::string& name(std::size_t i) const { return names_.at(i); }

private:
    template <class F>
    void guarded(std::size_t i, const char* step, F&& f) noexcept;

    World* world_;
    std::vector<std::unique_ptr<System>> systems_;
    std::vector<std::string> names_;
    std::vector<unsigned> failures_;
    struct Shared {
        TypeId type;
        std::string key;
        void* object;
    };
    std::vector<Shared> shared_;
    bool initialized_ = false;
    bool destroyed_ = false;
};

}  // namespace engine::ecs
