#include "client/core/ecs_startup.hpp"

#include <spdlog/spdlog.h>

#include "client/core/schedule.hpp"
#include "client/core/ui_emitter.hpp"
#include "client/server/nakama_connection.hpp"
#include "client/server/notification_service.hpp"
#include "engine/ecs/converter.hpp"
#include "engine/ecs/systems.hpp"
#include "engine/ecs/world.hpp"
#include "engine/scene/convert.hpp"
#include "engine/scene/scene.hpp"

namespace kivo::core {

EcsStartup::EcsStartup(engine::scene::Scene& scene, UiEmitter& uguiEmitter, engine::scene::Object* noEnergyNotification,
                       const engine::ecs::ConverterRegistry& converters)
    : scene_(&scene), _uguiEmitter(&uguiEmitter), _noEnergyNotification{noEnergyNotification},
      converters_(&converters), build_(add_game_systems) {}

EcsStartup::~EcsStartup() { Teardown(); }

void EcsStartup::Start() {
    if (started_) return;
    started_ = true;
    // 1-2: the default world and the schedule over it.
    _world = std::make_unique<engine::ecs::World>();
    _systems = std::make_unique<engine::ecs::Systems>(*_world);
    // 3: the table, in order.
    build_(*_systems);
    // 4: shared objects by type, in the documented order.
    _systems->share(installed_.nakama);
    _systems->share(installed_.notificationService);
    _systems->share(&installed_.cardTable);
    _systems->share(&installed_.cardSprites);
    _systems->share(&installed_.shirt);
    _systems->share(&_activeCards);
    _systems->share(&_noEnergyNotification);
    if (engine_shares_) engine_shares_(*_systems);
    // 5: widget events become entities of this world; Systems::run() deletes them after the
    // last system.
    _uguiEmitter->connect(_world.get());
    // 6: authored objects, active or not, become entities.
    std::size_t made = engine::scene::convert(*scene_, *_world, *converters_).size();
    // 7: one-time initialisation in table order.
    _systems->init();
    spdlog::info("EcsStartup: {} systems, {} entities converted", _systems->size(), made);
}

void EcsStartup::Update() {
    if (_systems) _systems->run();
}

void EcsStartup::Teardown() {
    if (_systems) {
        _systems->destroy();
        _systems.reset();
    }
    if (_world) {
        if (_uguiEmitter && _uguiEmitter->world() == _world.get()) _uguiEmitter->connect(nullptr);
        _world.reset();
    }
}

}  // namespace kivo::core
