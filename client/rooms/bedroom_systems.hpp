#pragma once
// The bedroom's systems:
//   (after 50) BedroomTouchHandlerRunSystem run  a touch on the bed or the closet in the bedroom
//   (after 50) BedroomInputSystem    UI   (no handlers)
//   (after 50) BedroomSleepStateSystem UI  init: the pet's sleeping state as the server keeps it;
//     "OpenBedroom": read again; "OnMeditation": a pet that meditates is awake.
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

// The bed with the pet asleep in it, or empty with the pet beside it.
void show_bed(const BedComponent& bed, bool asleep);

class BedroomSleepStateSystem final : public engine::ecs::UiSystem {
public:
    void init(engine::ecs::Systems& s) override;
    void OnOpenBedroom();
    void OnMeditation();

private:
    engine::async::Task<void> Read(engine::ecs::Systems* s);
    engine::ecs::Systems* s_ = nullptr;
    engine::async::Scope scope_;
};

}  // namespace kivo::rooms
