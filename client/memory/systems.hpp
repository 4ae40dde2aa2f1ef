#pragma once
// The Memory game's systems, at rows 21-30 of the game's schedule (client/core/schedule.cpp):
//   21 InputHandlerSystem   UI        "PlayButton" (release), "CardSelected", "MemoryNextStage",
//                                     "SettingsMemory", "CloseSettingsMemory", "OnExitMemory"
//   22 StartMemorySystem    run       startmemoryrpc; the music switch; the no-energy hint
//   23 StartLvlSystem       init+run  rpcCheckEndGame, startstagerpc, the grid layout, the countdown
//   24 OpenCardSystem       run       the turn-over to the face the server named
//   25 CheckPairSystem      run       the local and the server's pair check; the end checks
//   26 CloseCardSystem      run       the turn-back
//   27 UpdateScoreSystem    run       rpcGetScoreMemory
//   28 TimerSystem          run       the countdown text, its pulse, time up
//   29 EndStageSystem       run       the next-stage button
//   30 EndGameSystem        run       the table's clean-up
// Shared objects: server::NakamaConnection, core::CardTable, core::CardSprites, core::Shirt,
// core::ActiveCards, core::NoEnergyNotification, and engine::tween::TweenManager (tweens are skipped
// without it).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/async/scope.hpp"
#include "engine/async/task.hpp"
#include "engine/core/types.hpp"
#include "engine/ecs/events.hpp"
#include "engine/ecs/systems.hpp"

namespace engine::scene {
class Object;
}

namespace kivo::memory {

struct CardComponent;

// The countdown's text: the "######" pattern (rounded to a whole number, empty for 0).
std::string countdown_text(float seconds);

// The server's game as rpcGetMemoryState (and rpcPauseMemory) answer it.
struct MemoryState {
    enum class Game { None, Playing, Won, Lost } game = Game::None;
    int stage = 0, rows = 0, columns = 0, pairs = 0, pairsFound = 0;
    float timeLeft = 0, pauseLeft = 0, maxPause = 0;
    std::int64_t score = 0, reward = 0;
    bool cleared = false, paused = false;
    std::vector<std::pair<int, int>> matched, open;  // (card, face)
};
// Throws engine::net::ReplyError on a reply of another shape.
MemoryState parse_memory_state(std::string_view reply);

class InputHandlerSystem final : public engine::ecs::UiSystem {
public:
    void init(engine::ecs::Systems& s) override;
    void OnUpStartButton();
    void OnClickCard(const engine::ecs::UiEvent& e);
    void OnClickNextStage();
    void OnOpenSettings();
    void OnCloseSettings();
    void OnExitMemory();
    void OnLeaveMemory();  // "OnDampingFromMemory": the screen's back button

private:
    engine::async::Task<void> TakeCard(engine::ecs::Systems* s, engine::scene::Object* sender);
    engine::async::Task<void> Pause(engine::ecs::Systems* s, bool on);
    engine::ecs::Systems* s_ = nullptr;
    engine::async::Scope scope_;
};

class StartMemorySystem final : public engine::ecs::System {
public:
    void run(engine::ecs::Systems& s) override;
    float dampingTime = 1.0f;

private:
    engine::async::Task<void> StartGame(engine::ecs::Systems* s, engine::ecs::Entity manager);
    engine::async::Scope scope_;
};

class StartLvlSystem final : public engine::ecs::System {
public:
    void init(engine::ecs::Systems& s) override;
    void run(engine::ecs::Systems& s) override;
    float cardAspectRatio() const { return _cardAspectRatio; }
    engine::Vec2 tableSize() const { return _tableSize; }

    // Rebuilds the board from the server's state (the resync's last step; tests call it too).
    void Rebuild(engine::ecs::Systems& s, const MemoryState& state);

private:
    engine::async::Task<void> StartStage(engine::ecs::Systems* s, engine::ecs::Entity manager);
    engine::async::Task<void> Resync(engine::ecs::Systems* s);
    void Layout(engine::ecs::Systems& s, int rows, int columns);
    float _cardAspectRatio = 1;
    engine::Vec2 _tableSize{};
    engine::async::Scope scope_;
};

class OpenCardSystem final : public engine::ecs::System {
public:
    void run(engine::ecs::Systems& s) override;

private:
    engine::async::Task<void> TurnOver(engine::ecs::Systems* s, engine::ecs::Entity card, int spriteIndex);
    engine::async::Scope scope_;
};

class CheckPairSystem final : public engine::ecs::System {
public:
    void run(engine::ecs::Systems& s) override;

private:
    engine::async::Task<void> Check(engine::ecs::Systems* s, CardComponent first, CardComponent second);
    void ClearPair(engine::ecs::Systems& s);
    engine::async::Task<void> FadeOut(engine::ecs::Systems* s, engine::scene::Object* image);
    engine::async::Task<void> EndChecks(engine::ecs::Systems* s);
    engine::async::Scope scope_;
};

class CloseCardSystem final : public engine::ecs::System {
public:
    void run(engine::ecs::Systems& s) override;

private:
    engine::async::Task<void> Close(engine::ecs::Systems* s, engine::ecs::Entity card);
    engine::async::Scope scope_;
};

class UpdateScoreSystem final : public engine::ecs::System {
public:
    void run(engine::ecs::Systems& s) override;

private:
    engine::async::Task<void> Fetch(engine::ecs::Systems* s, engine::scene::Object* display);
    engine::async::Scope scope_;
};

class TimerSystem final : public engine::ecs::System {
public:
    void init(engine::ecs::Systems& s) override;
    void run(engine::ecs::Systems& s) override;
    void destroy(engine::ecs::Systems& s) override;
    bool isAnimated() const { return _isAnimated; }

private:
    void Pulse(engine::ecs::Systems& s, engine::scene::Object* text);
    bool _isAnimated = false;
    engine::scene::Object* pulsing_ = nullptr;
    double last_time_ = 0;
};

class EndStageSystem final : public engine::ecs::System {
public:
    void run(engine::ecs::Systems& s) override;
};

class EndGameSystem final : public engine::ecs::System {
public:
    void run(engine::ecs::Systems& s) override;
};

}  // namespace kivo::memory
