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
// Throws engine::net::ReplyError on a reply of another shape.
TrainingState parse_training_state(std::string_view reply);

class TrainingBotSystem final : public engine::ecs::System {
public:
    void run(engine::ecs::Systems& s) override;

private:
    engine::async::Task<void> BotTurn(engine::ecs::Systems* s, engine::ecs::Entity entry);
    engine::async::Scope scope_;
};

class InputTrainingSystem final : public engine::ecs::UiSystem {
public:
    void init(engine::ecs::Systems& s) override;
    void OnStartTraining();
    void OnTakeCardTraining();
    void OnSetBlockTraining();
    void OnStartAttackTraining();
    void OnEndTraining();
    void OnLeaveTraining();  // "OnDampingFromTraining": any way out of the room

private:
    bool BotTurnInPlay();
    bool Busy();
    engine::async::Task<void> Block(engine::ecs::Systems* s);
    engine::ecs::Systems* s_ = nullptr;
    engine::async::Scope scope_;
};

class StartTrainingSystem final : public engine::ecs::System {
public:
    void run(engine::ecs::Systems& s) override;
    static constexpr float dampingTime = 1.0f;

private:
    engine::async::Task<void> StartGame(engine::ecs::Systems* s);
    engine::async::Scope scope_;
};

class TakeCardSystem final : public engine::ecs::System {
public:
    void run(engine::ecs::Systems& s) override;

private:
    engine::async::Task<void> Draw(engine::ecs::Systems* s, TrainingCardComponent slot, bool player);
    engine::async::Scope scope_;
};

class TrainingAttackSystem final : public engine::ecs::System {
public:
    void run(engine::ecs::Systems& s) override;

private:
    engine::async::Task<void> Attack(engine::ecs::Systems* s, bool player);
    engine::async::Scope scope_;
};

class UpdateHpSystem final : public engine::ecs::System {
public:
    void init(engine::ecs::Systems& s) override;
    void run(engine::ecs::Systems& s) override;

private:
    engine::async::Task<void> Refresh(engine::ecs::Systems* s, HealthBarComponent bars);
    void Float(engine::ecs::Systems& s, engine::scene::Object* text, engine::Vec3 start, int loss, engine::scene::Object* mask, double lost);
    engine::Vec3 _playerDamageStartPos{};
    engine::Vec3 _enemyDamageStartPos{};
    float _widthHealthBar = 0;
    engine::async::Scope scope_;
};

class EndTrainingSystem final : public engine::ecs::System {
public:
    void run(engine::ecs::Systems& s) override;

private:
    engine::async::Task<void> DisplayResult(engine::ecs::Systems* s, engine::ecs::Entity manager);
    engine::async::Scope scope_;
};

class TrainingChangePlayerSystem final : public engine::ecs::System {
public:
    void run(engine::ecs::Systems& s) override;
    // Rebuilds the board from the server's fight (the resync's last step; tests call it too).
    void Rebuild(engine::ecs::Systems& s, const TrainingState& state);

private:
    engine::async::Task<void> Resync(engine::ecs::Systems* s);
    engine::async::Scope scope_;
};

class TrainingManualInputSystem final : public engine::ecs::UiSystem {
public:
    void init(engine::ecs::Systems& s) override;
    void OnDownSwitchTrainingManual(const engine::ecs::UiEvent& e);
    void OnUpSwitchTrainingManual(const engine::ecs::UiEvent& e);

private:
    engine::ecs::Systems* s_ = nullptr;
    bool _isTouch = false;
    float _mousePositionX = 0;
    int _step = 0;
};

class TrainingManualSystem final : public engine::ecs::System {
public:
    void init(engine::ecs::Systems& s) override;
    void run(engine::ecs::Systems& s) override;

private:
    float _moveDistantion = 0;
    static constexpr double _animationTime = 2.0;
};

}  // namespace kivo::training
