#pragma once
// The UI event emitter of the game scene: widget events of the toolkit become event
// entities of the connected world (none before EcsStartup connects one).
#include "engine/ui/event_system.hpp"

namespace kivo::ecs {
class World;
}

namespace kivo::core {

class UiEmitter {
public:
    void connect(ecs::World* world) noexcept { world_ = world; }
    ecs::World* world() const noexcept { return world_; }
    // True when the event went into a world.
    bool emit(const ui::WidgetEvent& e);

private:
    ecs::World* world_ = nullptr;
};

}  // namespace kivo::core
