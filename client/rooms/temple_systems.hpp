#pragma once
// The temple's system:
//   50 TempleInputSystem             UI   "OnMeditation" / "OffMeditation" and the countdown
#include "engine/async/scope.hpp"
#include "engine/async/task.hpp"
#include "engine/ecs/events.hpp"
#include "engine/ecs/systems.hpp"

namespace kivo::rooms {

// Seconds of meditation for the sleep bar's fill (0..1): 120 s per whole percent missing.
int meditation_seconds(float sleep_fill);

class TempleInputSystem final : public engine::ecs::UiSystem {
public:
    void init(engine::ecs::Systems& s) override;
    void OnMeditation();
    void OffMeditation();

    int _currentTime = 0;  // meditation seconds left; 0 while no countdown runs

private:
    engine::async::Task<void> SetMeditation(bool value);
    engine::async::Task<void> TimerUpdater();
    engine::ecs::Systems* s_ = nullptr;
    engine::async::Scope scope_;
};

}  // namespace kivo::rooms
