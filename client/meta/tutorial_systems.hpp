#pragma once
// The tutorial's systems, at their rows of the schedule:
//    3 TutorialInitSystem    init  reads the step from the server and picks the hint
//   17 InputTutorialSystem   UI    the reward buttons and the guided fight's start
//   18 PawAnimationSystem    run   starts each visible paw's endless pulse, once
//   (after 18) GuidedFightSystem run the guided fight's line of text per step, the controls outside
//                              the step greyed, and the guidance's end once its steps are done
// A reward moves the tutorial on only once the server has paid it; a refusal says what the
// station still asks for (a toast), and its hint stays.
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
    // Sends the step; once the server has paid it: the coin request, a toast and `then`.
    void Claim(const char* step, int coins, void (InputTutorialSystem::*then)());
    engine::async::Task<void> ClaimAsync(std::string step, int coins, void (InputTutorialSystem::*then)());
    void AfterSatiety();
    void AfterMood();
    void AfterGym();
    void AfterMeditation();
    void Toggle(std::string_view path, bool on);
    engine::ecs::Systems* s_ = nullptr;
    bool claiming_ = false;  // one claim at a time: a second tap waits for the first answer
    engine::async::Scope scope_;
};

class GuidedFightSystem final : public engine::ecs::System {
public:
    void run(engine::ecs::Systems& s) override;

private:
    int shown_ = -1;  // the step whose line shows (-1: none)
    bool guided_ = false;
};

class PawAnimationSystem final : public engine::ecs::System {
public:
    void run(engine::ecs::Systems& s) override;
};

}  // namespace kivo::meta
