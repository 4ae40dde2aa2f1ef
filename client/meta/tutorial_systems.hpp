#pragma once
// The tutorial's systems, at their rows of the schedule:
//    3 TutorialInitSystem    init  reads the step from the server and picks the hint
//   17 InputTutorialSystem   UI    the reward buttons and the guided fight's start
//   18 PawAnimationSystem    run   starts each visible paw's endless pulse, once
#include <string_view>

#include "engine/async/scope.hpp"
#include "engine/async/task.hpp"
#include "engine/ecs/events.hpp"
#include "engine/ecs/systems.hpp"

namespace kivo::meta {

class TutorialInitSystem final : public engine::ecs::System {
public:
    void init(engine::ecs::Systems& s) override;
    // Shows the hint of step s; any other text ends the tutorial.
    static void UpdateUi(engine::ecs::Systems& s, std::string_view step);

private:
    engine::async::Task<void> InitializationTutorial(engine::ecs::Systems* s);
    engine::async::Scope scope_;
};

class InputTutorialSystem final : public engine::ecs::UiSystem {
public:
    void init(engine::ecs::Systems& s) override;
    void OnStartTrainingTutorial();
    void OnRewardSatiety();
    void OnRewardMood();
    void OnRewardGym();
    void OnRewardMeditation();

private:
    void ChangeSoft(int amount);
    void SendStep(const char* step);
    engine::ecs::Systems* s_ = nullptr;
    engine::async::Scope scope_;
};

class PawAnimationSystem final : public engine::ecs::System {
public:
    void run(engine::ecs::Systems& s) override;
};

}  // namespace kivo::meta
