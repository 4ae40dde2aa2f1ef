#pragma once
// The bedroom's bed shows the pet's sleeping state as the server keeps it:
//   (after the bedroom's touch systems) BedroomSleepStateSystem  UI  init: the state at start;
//     "OpenBedroom": read again; "OnMeditation": a pet that meditates is awake.
#include "client/rooms/bedroom_components.hpp"
#include "engine/async/scope.hpp"
#include "engine/async/task.hpp"
#include "engine/ecs/events.hpp"
#include "engine/ecs/systems.hpp"

namespace kivo::rooms {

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
