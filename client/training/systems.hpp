#pragma once
// Training's systems, at their rows of the schedule:
//   31 TrainingBotSystem           run       plays the owed bot turns
//   32 InputTrainingSystem         UI        start, take, block, attack, end
//   33 StartTrainingSystem         run       starts a fight
//   34 TakeCardSystem              run       draws a card into a slot
//   35 TrainingAttackSystem        run       carries out an attack
//   36 UpdateHpSystem              init+run  refreshes both health bars, ends a fight that is over
//   37 EndTrainingSystem           run       cleans the board and shows the result
//   38 TrainingChangePlayerSystem  run       passes the turn; keeps the buttons and the caption
//   39 TrainingManualInputSystem   UI        swipes on the manual
//   40 TrainingManualSystem        init+run  turns the manual's pages
#include <string>
#include <string_view>
#include <vector>

#include "engine/async/scope.hpp"
#include "engine/async/task.hpp"
#include "engine/core/types.hpp"
#include "engine/ecs/events.hpp"
#include "engine/ecs/systems.hpp"
#include "client/training/components.hpp"

namespace kivo::training {

// The drawn card as rpcTakeCard answers it (the client shows Name and Description).
struct TrainingCard {
    std::string Name, TypeAction, Description;
    long long Damage = 0;
    std::string TypeEffect;
    long long Rounds = 0, Value = 0;
};
// Throws on a reply of another shape, or a name that is not a plain picture name.
TrainingCard parse_training_card(std::string_view reply);

// Whole percent points, truncated toward zero: 0.333 -> 33, -0.1 -> -10.
int percent_points(double fraction) noexcept;

// The server's fight as rpcGetTrainingState answers it.
struct TrainingState {
    enum class Fight { None, Running, Won, Lost } fight = Fight::None;
    bool playersTurn = true;
    double playerHp = 1, botHp = 1;
    std::vector<TrainingCard> playerHand, botHand;
    int playerHandLimit = 3, botHandLimit = 3;
};
// Throws net::ReplyError on a reply of another shape.
TrainingState parse_training_state(std::string_view reply);

class TrainingBotSystem final : public ecs::System {
public:
    void run(ecs::Systems& s) override;

private:
    async::Task<void> BotTurn(ecs::Systems* s, ecs::Entity entry);
    async::Scope scope_;
};

class InputTrainingSystem final : public ecs::UiSystem {
public:
    void init(ecs::Systems& s) override;
    void OnStartTraining();
    void OnTakeCardTraining();
    void OnSetBlockTraining();
    void OnStartAttackTraining();
    void OnEndTraining();
    void OnLeaveTraining();  // "OnDampingFromTraining": any way out of the room

private:
    bool BotTurnInPlay();
    bool Busy();
    async::Task<void> Block(ecs::Systems* s);
    ecs::Systems* s_ = nullptr;
    async::Scope scope_;
};

class StartTrainingSystem final : public ecs::System {
public:
    void run(ecs::Systems& s) override;
    static constexpr float dampingTime = 1.0f;

private:
    async::Task<void> StartGame(ecs::Systems* s);
    async::Scope scope_;
};

class TakeCardSystem final : public ecs::System {
public:
    void run(ecs::Systems& s) override;

private:
    async::Task<void> Draw(ecs::Systems* s, TrainingCardComponent slot, bool player);
    async::Scope scope_;
};

class TrainingAttackSystem final : public ecs::System {
public:
    void run(ecs::Systems& s) override;

private:
    async::Task<void> Attack(ecs::Systems* s, bool player);
    async::Scope scope_;
};

class UpdateHpSystem final : public ecs::System {
public:
    void init(ecs::Systems& s) override;
    void run(ecs::Systems& s) override;

private:
    async::Task<void> Refresh(ecs::Systems* s, HealthBarComponent bars);
    void Float(ecs::Systems& s, scene::Object* text, Vec3 start, int loss, scene::Object* mask, double lost);
    Vec3 _playerDamageStartPos{};
    Vec3 _enemyDamageStartPos{};
    float _widthHealthBar = 0;
    async::Scope scope_;
};

class EndTrainingSystem final : public ecs::System {
public:
    void run(ecs::Systems& s) override;

private:
    async::Task<void> DisplayResult(ecs::Systems* s, ecs::Entity manager);
    async::Scope scope_;
};

class TrainingChangePlayerSystem final : public ecs::System {
public:
    void run(ecs::Systems& s) override;
    // Rebuilds the board from the server's fight (the resync's last step; tests call it too).
    void Rebuild(ecs::Systems& s, const TrainingState& state);

private:
    async::Task<void> Resync(ecs::Systems* s);
    async::Scope scope_;
};

class TrainingManualInputSystem final : public ecs::UiSystem {
public:
    void init(ecs::Systems& s) override;
    void OnDownSwitchTrainingManual(const ecs::UiEvent& e);
    void OnUpSwitchTrainingManual(const ecs::UiEvent& e);

private:
    ecs::Systems* s_ = nullptr;
    bool _isTouch = false;
    float _mousePositionX = 0;
    int _step = 0;
};

class TrainingManualSystem final : public ecs::System {
public:
    void init(ecs::Systems& s) override;
    void run(ecs::Systems& s) override;

private:
    float _moveDistantion = 0;
    static constexpr double _animationTime = 2.0;
};

}  // namespace kivo::training
