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
// core::ActiveCards, core::NoEnergyNotification, and tween::TweenManager (tweens are skipped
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

namespace kivo::scene {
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
// Throws net::ReplyError on a reply of another shape.
MemoryState parse_memory_state(std::string_view reply);

class InputHandlerSystem final : public ecs::UiSystem {
public:
    void init(ecs::Systems& s) override;
    void OnUpStartButton();
    void OnClickCard(const ecs::UiEvent& e);
    void OnClickNextStage();
    void OnOpenSettings();
    void OnCloseSettings();
    void OnExitMemory();
    void OnLeaveMemory();  // "OnDampingFromMemory": the screen's back button

private:
    async::Task<void> TakeCard(ecs::Systems* s, scene::Object* sender);
    async::Task<void> Pause(ecs::Systems* s, bool on);
    ecs::Systems* s_ = nullptr;
    async::Scope scope_;
};

class StartMemorySystem final : public ecs::System {
public:
    void run(ecs::Systems& s) override;
    float dampingTime = 1.0f;

private:
    async::Task<void> StartGame(ecs::Systems* s, ecs::Entity manager);
    async::Scope scope_;
};

class StartLvlSystem final : public ecs::System {
public:
    void init(ecs::Systems& s) override;
    void run(ecs::Systems& s) override;
    float cardAspectRatio() const { return _cardAspectRatio; }
    Vec2 tableSize() const { return _tableSize; }

    // Rebuilds the board from the server's state (the resync's last step; tests call it too).
    void Rebuild(ecs::Systems& s, const MemoryState& state);

private:
    async::Task<void> StartStage(ecs::Systems* s, ecs::Entity manager);
    async::Task<void> Resync(ecs::Systems* s);
    void Layout(ecs::Systems& s, int rows, int columns);
    float _cardAspectRatio = 1;
    Vec2 _tableSize{};
    async::Scope scope_;
};

class OpenCardSystem final : public ecs::System {
public:
    void run(ecs::Systems& s) override;

private:
    async::Task<void> TurnOver(ecs::Systems* s, ecs::Entity card, int spriteIndex);
    async::Scope scope_;
};

class CheckPairSystem final : public ecs::System {
public:
    void run(ecs::Systems& s) override;

private:
    async::Task<void> Check(ecs::Systems* s, CardComponent first, CardComponent second);
    void ClearPair(ecs::Systems& s);
    async::Task<void> FadeOut(ecs::Systems* s, scene::Object* image);
    async::Task<void> EndChecks(ecs::Systems* s);
    async::Scope scope_;
};

class CloseCardSystem final : public ecs::System {
public:
    void run(ecs::Systems& s) override;

private:
    async::Task<void> Close(ecs::Systems* s, ecs::Entity card);
    async::Scope scope_;
};

class UpdateScoreSystem final : public ecs::System {
public:
    void run(ecs::Systems& s) override;

private:
    async::Task<void> Fetch(ecs::Systems* s, scene::Object* display);
    async::Scope scope_;
};

class TimerSystem final : public ecs::System {
public:
    void init(ecs::Systems& s) override;
    void run(ecs::Systems& s) override;
    void destroy(ecs::Systems& s) override;
    bool isAnimated() const { return _isAnimated; }

private:
    void Pulse(ecs::Systems& s, scene::Object* text);
    bool _isAnimated = false;
    scene::Object* pulsing_ = nullptr;
    double last_time_ = 0;
};

class EndStageSystem final : public ecs::System {
public:
    void run(ecs::Systems& s) override;
};

class EndGameSystem final : public ecs::System {
public:
    void run(ecs::Systems& s) override;
};

}  // namespace kivo::memory
