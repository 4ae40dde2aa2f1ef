#pragma once
// EcsStartup: the composition root of the game scene. Lives on a scene object that stays
// inactive until sign-in; when that object first becomes active, Start() builds the world
// and the schedule, injects the shared objects, connects the UI emitter, converts the scene
// and initialises every system. Update() runs the schedule once; Teardown() destroys it.
#include <functional>
#include <memory>

#include "client/shared/shared_objects.hpp"

namespace engine::ecs {
class World;
class Systems;
class ConverterRegistry;
}  // namespace engine::ecs
namespace engine::scene {
class Object;
class Scene;
}  // namespace engine::scene
namespace kivo::server {
class NakamaConnection;
class NotificationService;
}  // namespace kivo::server

namespace kivo::core {

class UiEmitter;

class EcsStartup {
public:
    // Scene-authored references: the emitter, the low-energy notice and the scene itself.
    EcsStartup(engine::scene::Scene& scene, UiEmitter& uguiEmitter, engine::scene::Object* noEnergyNotification,
               const engine::ecs::ConverterRegistry& converters);
    ~EcsStartup();
    EcsStartup(const EcsStartup&) = delete;
    EcsStartup& operator=(const EcsStartup&) = delete;

    Installed& installed() { return installed_; }
    // Replaces the game's schedule table (tests place small systems like the real pairs).
    void set_schedule(std::function<void(engine::ecs::Systems&)> build) { build_ = std::move(build); }
    // Engine services shared after the seven game objects (Game shares engine::ui::EventSystem,
    // engine::ui::Layout, engine::tween::TweenManager and engine::scene::Scene for pointer input, tweens and lookups).
    void set_engine_shares(std::function<void(engine::ecs::Systems&)> share) { engine_shares_ = std::move(share); }

    void Start();     // once; later calls do nothing
    void Update();    // runs the schedule, if there is one
    void Teardown();  // destroys the schedule, then the world; twice is harmless

    bool started() const noexcept { return started_; }
    engine::ecs::World* world() const noexcept { return _world.get(); }
    engine::ecs::Systems* systems() const noexcept { return _systems.get(); }
    ActiveCards& activeCards() noexcept { return _activeCards; }

private:
    engine::scene::Scene* scene_;
    UiEmitter* _uguiEmitter;
    NoEnergyNotification _noEnergyNotification;
    const engine::ecs::ConverterRegistry* converters_;
    Installed installed_;
    std::unique_ptr<engine::ecs::World> _world;
    std::unique_ptr<engine::ecs::Systems> _systems;
    ActiveCards _activeCards;
    std::function<void(engine::ecs::Systems&)> build_;
    std::function<void(engine::ecs::Systems&)> engine_shares_;
    bool started_ = false;
};

}  // namespace kivo::core
