#pragma once
// Scene-object singletons. Singleton<T> is placed in a scene and registers itself on waking;
// AutoSingleton<T> is made on first use of Instance() on a new object that survives scene loads.
// A second one destroys its whole object at once with a warning. T derives from the base
// (CRTP) and names itself in kTypeName ("Velmora.DeviceOrientationObserver").
#include <stdexcept>
#include <string>

#include <spdlog/spdlog.h>

#include "engine/behaviour/behaviour.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/scene.hpp"

namespace velmora {

template <class T>
class Singleton : public engine::behaviour::Behaviour {
public:
    bool autoInitializeOnStart = false;
    bool dontDestroyOnLoad = false;

    static T* Instance() { return _instance; }
    static bool Exists() { return _instance != nullptr; }
    virtual void Initialize() {}

protected:
    void start() override {
        if (autoInitializeOnStart) Initialize();
    }
    void awake() override {
        if (!_instance) {
            if (auto* self = dynamic_cast<T*>(this)) _instance = self;
            if (dontDestroyOnLoad) host().dont_destroy_on_load(object());
            return;
        }
        spdlog::warn("[Singleton] Instance {} already exists. Destroying {}...", T::kTypeName, object().name());
        host().destroy_now(object());
    }
    void on_destroy() override {
        if (_instance == this) _instance = nullptr;
    }

private:
    static inline T* _instance = nullptr;
};

template <class T>
class AutoSingleton : public engine::behaviour::Behaviour {
public:
    static bool Exists() { return _instance != nullptr; }
    // Made on first use: an object named T::kTypeName in the persistent scene, carrying a T.
    static T& Instance() {
        if (!_instance) {
            auto* host = engine::behaviour::Behaviours::current();
            if (!host || !host->scenes())
                throw std::logic_error(std::string(T::kTypeName) + ": an AutoSingleton needs a behaviour host with a scene manager");
            auto& obj = host->scenes()->persistent().add_root(T::kTypeName);
            T& t = host->add<T>(obj);
            _instance = &t;
            t.Initialize();
        }
        return *_instance;
    }
    virtual void Initialize() {}

protected:
    void awake() override {
        if (!_instance) return;  // one placed in a scene is not registered
        spdlog::warn("[Singleton] Instance {} already exists. Destroying {}...", T::kTypeName, object().name());
        host().destroy_now(object());
    }
    void on_destroy() override {
        if (_instance == this) _instance = nullptr;
    }

private:
    static inline T* _instance = nullptr;
};

}  // namespace velmora
