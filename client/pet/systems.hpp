#pragma once
// The pet care systems, each at its place in the game's schedule (client/core/schedule.cpp):
//    4 TouchHandlerSystem            run   release position -> PlayerInputTouchComponent
//    5 KivoInitSystem                init  player values, zero requests, tutorial entity, tickets
//    6 KivoStateInputSystem          UI    state-bar +/- and "OnUpdateCharacteristics"
//    7 UpdateCharacteristicsSystem   run   one reading per refresh request
//    8 ValutaInputSystem             UI    currency +/-
//    9 KivoCharacteristicsInputSystem UI   characteristic +/- ("TapPlusAgility" also notifies "test")
//   10 ChangeStateSystem             run   state-bar requests -> rpcChangeMood/Satiety/Fatigue/PhysicalActivity
//   11 ChangeValutaSystem            run   clears currency requests
//   12 ChangeCharacteristicsSystem   run   characteristic requests -> rpcChangeStrength/Agility/Stamina/Intellect
//   13 EmotionUpdateSystem           run   the pet's face
//   14 UpdateStateSystem             init  the three endless reading loops, markers, reminders
//   54 ClearSystem                   run   drops the frame's touch records
//
// Shared objects read: server::NakamaConnection, server::NotificationService; the touch
// handler also reads engine::ui::EventSystem and engine::ui::Layout (the release and the main camera) when
// they are shared, and does nothing without them.
#include <string>

#include "engine/async/scope.hpp"
#include "engine/async/task.hpp"
#include "engine/ecs/events.hpp"
#include "engine/ecs/systems.hpp"

namespace engine::scene {
class Sprite;
}

namespace kivo::pet {

class KivoInitSystem final : public engine::ecs::System {
public:
    void init(engine::ecs::Systems& s) override;

private:
    engine::async::Task<void> ReadTickets(engine::ecs::Systems* s);
    engine::async::Scope scope_;
};

class ClearSystem final : public engine::ecs::System {
public:
    void run(engine::ecs::Systems& s) override;
};

class UpdateStateSystem final : public engine::ecs::System {
public:
    void init(engine::ecs::Systems& s) override;

    // Reminder flags: set when a reminder went out, cleared when the bar is back at 10.
    bool isBored = false;     // mood
    bool isWantYeat = false;  // satiety
    bool isWantTrain = false; // physical activity

private:
    engine::async::Task<void> StateLoop(engine::ecs::Systems* s, engine::ecs::Entity display);
    engine::async::Task<void> SoftLoop(engine::ecs::Systems* s);
    engine::async::Task<void> HardLoop(engine::ecs::Systems* s);
    engine::async::Scope scope_;
};

class UpdateCharacteristicsSystem final : public engine::ecs::System {
public:
    void run(engine::ecs::Systems& s) override;

private:
    engine::async::Task<void> Read(engine::ecs::Systems* s);
    engine::async::Scope scope_;
};

class KivoStateInputSystem final : public engine::ecs::UiSystem {
public:
    void init(engine::ecs::Systems& s) override;
    void OnUpdateCharacteristics();

private:
    engine::ecs::Systems* s_ = nullptr;
};

class ValutaInputSystem final : public engine::ecs::UiSystem {
public:
    void init(engine::ecs::Systems& s) override;

private:
    engine::ecs::Systems* s_ = nullptr;
};

class KivoCharacteristicsInputSystem final : public engine::ecs::UiSystem {
public:
    void init(engine::ecs::Systems& s) override;

private:
    engine::ecs::Systems* s_ = nullptr;
};

class ChangeStateSystem final : public engine::ecs::System {
public:
    void run(engine::ecs::Systems& s) override;

private:
    engine::async::Scope scope_;
};

class ChangeValutaSystem final : public engine::ecs::System {
public:
    void run(engine::ecs::Systems& s) override;
};

class ChangeCharacteristicsSystem final : public engine::ecs::System {
public:
    void run(engine::ecs::Systems& s) override;

private:
    engine::async::Scope scope_;
};

class EmotionUpdateSystem final : public engine::ecs::System {
public:
    void init(engine::ecs::Systems& s) override;
    void run(engine::ecs::Systems& s) override;

private:
    const engine::scene::Sprite* standart_ = nullptr;
    const engine::scene::Sprite* sad_ = nullptr;
    double last_time_ = 0;
};

class TouchHandlerSystem final : public engine::ecs::System {
public:
    void init(engine::ecs::Systems& s) override;
    void run(engine::ecs::Systems& s) override;
};

}  // namespace kivo::pet
