#pragma once
// EcsStartup: the composition root of the game scene. Lives on a scene object that stays
// inactive until sign-in; when that object first becomes active, Start() builds the world
// and the schedule, injects the shared objects, connects the UI emitter, converts the scene
// and initialises every system. Update() runs the schedule once; Teardown() destroys it.
#include <functional>
#include <memory>

#include "client/core/shared.hpp"

namespace kivo::ecs {
class World;
class Systems;
class ConverterRegistry;
}  // namespace kivo::ecs
namespace kivo::scene {
class Object;
class Scene;
}  // namespace kivo::scene
namespace kivo::server {
class NakamaConnection;
class NotificationService;
}  // namespace kivo::server

namespace kivo::core {

class UiEmitter;

// Container-provided references (the installers fill them before start-up).
struct Installed {
    server::NakamaConnection* nakama = nullptr;
    server::NotificationService* notificationService = nullptr;
    CardTable cardTable;
    CardSprites cardSprites;
    Shirt shirt;
};

class EcsStartup {
public:
    // Scene-authored references: the emitter, the low-energy notice and the scene itself.
    EcsStartup(scene::Scene& scene, UiEmitter& uguiEmitter, scene::Object* noEnergyNotification,
               const ecs::ConverterRegistry& converters);
    ~EcsStartup();
    EcsStartup(const EcsStartup&) = delete;
    EcsStartup& operator=(const EcsStartup&) = delete;

    Installed& installed() { return installed_; }
    // Replaces the game's schedule table (tests place small systems like the real pairs).
    void set_schedule(std::function<void(ecs::Systems&)> build) { build_ = std::move(build); }
    // Engine services shared after the seven game objects (Game shares ui::EventSystem,
    // ui::Layout, tween::TweenManager and scene::Scene for pointer input, tweens and lookups).
    void set_engine_shares(std::function<void(ecs::Systems&)> share) { engine_shares_ = std::move(share); }

    void Start();     // once; later calls do nothing
    void Update();    // runs the schedule, if there is one
    void Teardown();  // destroys the schedule, then the world; twice is harmless

    bool started() const noexcept { return started_; }
    ecs::World* world() const noexcept { return _world.get(); }
    ecs::Systems* systems() const noexcept { return _systems.get(); }
    ActiveCards& activeCards() noexcept { return _activeCards; }

private:
    scene::Scene* scene_;
    UiEmitter* _uguiEmitter;
    NoEnergyNotification _noEnergyNotification;
    const ecs::ConverterRegistry* converters_;
    Installed installed_;
    std::unique_ptr<ecs::World> _world;
    std::unique_ptr<ecs::Systems> _systems;
    ActiveCards _activeCards;
    std::function<void(ecs::Systems&)> build_;
    std::function<void(ecs::Systems&)> engine_shares_;
    bool started_ = false;
};

}  // namespace kivo::core
