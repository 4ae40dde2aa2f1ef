#pragma once
// The audio systems, at their places in the game's schedule (client/core/schedule.cpp):
//    1 AudioSettingsInputSystem  UI   "OnUpdateAudioSettings" marks the settings for saving
//    2 AudioSettingsSystem       run  writes the six toggles to the preferences, flushes them
//   19 AudioInputSystem          UI   fades into / back from the temple, Memory and Training music
//   20 AudioDampingSystem        run  advances the running fades
//
// The preferences are read as the shared engine::platform::Preferences; without one nothing is saved
// (logged). Which sources the toggles silence is the scene's wiring (toggle "mixerVolume").
#include "client/shared/audio_components.hpp"
#include "engine/ecs/events.hpp"
#include "engine/ecs/systems.hpp"

namespace kivo::meta {

// Fade time of every fade the handlers and the mini-game starts ask for.
inline constexpr float dampingTime = 1.0f;

// Starts (or takes over) a fade on a damping entity: fresh Time, the new direction, and
// IsDampingMarker if it is missing. The caller has checked that the fade changes something.
void StartDamping(engine::ecs::World& world, engine::ecs::Entity damping, int direction, float time = dampingTime);

// The mini-games' music switch at a game start: for every damping entity of the place
// (MemoryDampingMarker, TrainingDampingMarker) whose To is not at ToVolume yet, fade in.
template <class PlaceMarker>
void DampInto(engine::ecs::World& world);

class AudioSettingsInputSystem final : public engine::ecs::UiSystem {
public:
    void init(engine::ecs::Systems& s) override;
    void OnClickBuyShop();  // "OnUpdateAudioSettings"

private:
    engine::ecs::Systems* s_ = nullptr;
};

class AudioSettingsSystem final : public engine::ecs::System {
public:
    void run(engine::ecs::Systems& s) override;
};

class AudioInputSystem final : public engine::ecs::UiSystem {
public:
    void init(engine::ecs::Systems& s) override;
    void OnDampingToMedetation();
    void OnDampingFromMedetation();
    void OnDampingFromMemory();
    void OnDampingFromTraining();

private:
    engine::ecs::Systems* s_ = nullptr;
};

class AudioDampingSystem final : public engine::ecs::System {
public:
    void init(engine::ecs::Systems& s) override;
    void run(engine::ecs::Systems& s) override;
    // One step of dt seconds of every running fade.
    static void Advance(engine::ecs::World& world, float dt);

private:
    double last_time_ = 0;
};

}  // namespace kivo::meta
