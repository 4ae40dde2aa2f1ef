#pragma once
// The bedroom's systems:
//   (after 50) BedroomTouchHandlerRunSystem run  a touch on the bed or the closet in the bedroom
//   (after 50) BedroomInputSystem    UI   (no handlers)
#include "client/rooms/bedroom_components.hpp"
#include "engine/async/scope.hpp"
#include "engine/async/task.hpp"
#include "engine/ecs/events.hpp"
#include "engine/ecs/systems.hpp"

namespace kivo::rooms {

class BedroomTouchHandlerRunSystem final : public engine::ecs::System {
public:
    void run(engine::ecs::Systems& s) override;

private:
    engine::async::Task<void> ChangeSleep(engine::ecs::Systems* s, BedComponent bed);
    engine::async::Scope scope_;
};

class BedroomInputSystem final : public engine::ecs::UiSystem {};

}  // namespace kivo::rooms
