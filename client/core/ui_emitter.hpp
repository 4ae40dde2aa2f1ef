#pragma once
// The UI event emitter of the game scene: widget events of the toolkit become event
// entities of the connected world (none before EcsStartup connects one).
#include "engine/ui/event_system.hpp"

namespace engine::ecs {
class World;
}

namespace kivo::core {

class UiEmitter {
public:
    void connect(engine::ecs::World* world) noexcept { world_ = world; }
    engine::ecs::World* world() const noexcept { return world_; }
    // True when the event went into a world.
    bool emit(const engine::ui::WidgetEvent& e);

private:
    engine::ecs::World* world_ = nullptr;
};

}  // namespace kivo::core
