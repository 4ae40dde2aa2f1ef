#include "client/meta/tutorial_systems.hpp"

#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "client/meta/tutorial_components.hpp"
#include "client/pet/components.hpp"
#include "client/shared/cafe_components.hpp"
#include "client/shared/tutorial_state.hpp"
#include "client/server/nakama_connection.hpp"
#include "client/server/server_api.hpp"
#include "client/server/toast.hpp"
#include "client/training/components.hpp"
#include "engine/net/reply.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/scene.hpp"
#include "engine/tween/tween.hpp"

namespace kivo::meta {

using engine::ecs::Entity;
using engine::ecs::Exclude;
using engine::ecs::Include;
using engine::ecs::Systems;
using engine::ecs::World;

namespace {

void show(engine::scene::Object* o, bool on) {
    if (o) o->set_active(on);
}

using shared::tutorial_state;

void clear_tutorial_state(World& w) {
    std::vector<Entity> states;
    for (Entity e : tutorial_state(w)) states.push_back(e);
    for (Entity e : states) w.pool<pet::TutorialMarker>().del(e);
}

}  // namespace

// ---------------------------------------------------------------- 3 TutorialInitSystem

void TutorialInitSystem::init(Systems& s) {
    engine::async::spawn(scope_, InitializationTutorial(&s), "TutorialInitSystem: step");
}

engine::async::Task<void> TutorialInitSystem::InitializationTutorial(Systems* s) {
    auto& nakama = s->shared<server::NakamaConnection>();
    const std::string step = engine::net::read_text(co_await nakama.Rpc("rpcGetTutorialStep"));
    spdlog::info("TutorialInitSystem: step \"{}\"", step);
    UpdateUi(*s, step);
}

void TutorialInitSystem::UpdateUi(Systems& s, std::string_view step) {
    World& w = s.world();
    auto& managers = w.pool<TutorialManagerComponent>();
    for (Entity e : w.filter<Include<TutorialManagerComponent>>()) {
        auto& m = managers.get(e);
        if (step == "Satiety") show(m.Satiety, true);
        else if (step == "Mood") show(m.Mood, true);
        else if (step == "Train") show(m.Gym, true);
        else if (step == "Medetation") show(m.Medetation, true);
        else {
            show(m.TutorialUi, false);
            clear_tutorial_state(w);
        }
    }
    // The cafe's tutorial plate (the free food the first hint speaks of) is out only at its station.
    auto& plates = w.pool<rooms::FoodComponent>();
    for (Entity e : w.filter<Include<rooms::FoodComponent, pet::TutorialMarker>>()) show(plates.get(e).Plate, step == "Satiety");
}

// ---------------------------------------------------------------- 17 InputTutorialSystem

void InputTutorialSystem::init(Systems& s) {
    s_ = &s;
    on(engine::ecs::EventKind::Click, "OnStartTrainingTutorial", &InputTutorialSystem::OnStartTrainingTutorial);
    on(engine::ecs::EventKind::Click, "OnRewardSatiety", &InputTutorialSystem::OnRewardSatiety);
    on(engine::ecs::EventKind::Click, "OnRewardMood", &InputTutorialSystem::OnRewardMood);
    on(engine::ecs::EventKind::Click, "OnRewardGym", &InputTutorialSystem::OnRewardGym);
    on(engine::ecs::EventKind::Click, "OnRewardMeditation", &InputTutorialSystem::OnRewardMeditation);
}

// The request is cleared unsent on the client; the server pays the station when it gets the step.
void InputTutorialSystem::ChangeSoft(int amount) {
    World& w = s_->world();
    auto& requests = w.pool<pet::ChangeSoftValutaComponent>();
    for (Entity e : w.filter<Include<pet::ValutaComponent>>()) requests.add(e).Value = amount;
}

void InputTutorialSystem::Toggle(std::string_view path, bool on) {
    if (auto* sc = s_->find_shared<engine::scene::Scene>())
        if (engine::scene::Object* o = sc->find(path)) o->set_active(on);
}

void InputTutorialSystem::Claim(const char* step, int coins, void (InputTutorialSystem::*then)()) {
    if (claiming_) return;
    claiming_ = true;
    engine::async::spawn(scope_, ClaimAsync(step, coins, then), "InputTutorialSystem: step");
}

engine::async::Task<void> InputTutorialSystem::ClaimAsync(std::string step, int coins, void (InputTutorialSystem::*then)()) {
    struct Done {
        bool* flag;
        ~Done() { *flag = false; }
    } done{&claiming_};
    auto* toast = s_->find_shared<server::Toast>();
    try {
        co_await s_->shared<server::NakamaConnection>().Rpc("rpcSetTutorialStep", step);
    } catch (const server::ServerError& e) {
        spdlog::info("InputTutorialSystem: \"{}\" refused: {}", step, e.what());
        if (toast) toast->Show(e.what());
        co_return;
    } catch (const std::exception& e) {
        spdlog::warn("InputTutorialSystem: \"{}\" not sent: {}", step, e.what());
        if (toast) toast->Show("Couldn't reach the server: try again");
        co_return;
    }
    ChangeSoft(coins);
    if (toast) toast->Show("+" + std::to_string(coins) + " coins");
    (this->*then)();
}

void InputTutorialSystem::OnStartTrainingTutorial() {
    World& w = s_->world();
    auto& tutorials = w.pool<training::TrainingTutorialComponent>();
    auto& active = w.pool<pet::ActiveMarker>();
    for (Entity e : w.filter<Include<training::TrainingTutorialComponent>>()) {
        active.add(e);
        show(tutorials.get(e).DeckBacklight, true);
    }
    w.pool<training::StartTrainingMarker>().add(w.new_entity());
}

void InputTutorialSystem::OnRewardSatiety() { Claim("Mood", 50, &InputTutorialSystem::AfterSatiety); }
void InputTutorialSystem::OnRewardMood() { Claim("Train", 10, &InputTutorialSystem::AfterMood); }

void InputTutorialSystem::AfterSatiety() {
    Toggle("Game/TutorialUi/Satiety", false);
    Toggle("Game/TutorialUi/Mood", true);
    // The cafe's free plate was this station's.
    World& w = s_->world();
    auto& plates = w.pool<rooms::FoodComponent>();
    for (Entity e : w.filter<Include<rooms::FoodComponent, pet::TutorialMarker>>()) show(plates.get(e).Plate, false);
}

void InputTutorialSystem::AfterMood() {
    Toggle("Game/TutorialUi/Mood", false);
    Toggle("Game/TutorialUi/Gym", true);
}

void InputTutorialSystem::OnRewardGym() {
    World& w = s_->world();
    if (tutorial_state(w).empty()) return;
    spdlog::info("End taining");
    Claim("Medetation", 25, &InputTutorialSystem::AfterGym);
}

void InputTutorialSystem::AfterGym() {
    Toggle("Game/Training/Content/TrainingRoom/EndGame/GymReward", false);
    Toggle("Game/TutorialUi/Gym", false);
    Toggle("Game/TutorialUi/Medetation", true);
    World& w = s_->world();
    auto& tutorials = w.pool<training::TrainingTutorialComponent>();
    for (Entity e : w.filter<Include<training::TrainingTutorialComponent>>()) show(tutorials.get(e).MedetationTutorial, true);
}

void InputTutorialSystem::OnRewardMeditation() {
    World& w = s_->world();
    if (tutorial_state(w).empty()) {
        ChangeSoft(15);  // as ever; nothing is sent once the tutorial is over
        return;
    }
    Claim("End", 15, &InputTutorialSystem::AfterMeditation);
}

void InputTutorialSystem::AfterMeditation() {
    World& w = s_->world();
    std::vector<Entity> guided;
    for (Entity e : w.filter<Include<training::TrainingTutorialComponent, pet::ActiveMarker>>()) guided.push_back(e);
    for (Entity e : guided) w.pool<pet::ActiveMarker>().del(e);
    Toggle("Game/TutorialUi/Medetation", false);
    Toggle("Game/TutorialUi/TemplePointer", false);
    auto& managers = w.pool<TutorialManagerComponent>();
    for (Entity e : w.filter<Include<TutorialManagerComponent>>()) show(managers.get(e).TutorialUi, false);
    clear_tutorial_state(w);
    // The moment it is all done: a card of its own, with the level-up's fanfare.
    Toggle("Game/TutorialComplete", true);
    if (auto* sc = s_->find_shared<engine::scene::Scene>()) {
        if (engine::scene::Object* burst = sc->find("Game/TutorialComplete/Confetti"); burst && burst->particles)
            burst->particles->play();
        if (sc->sound_hook) sc->sound_hook("LevelUp");
    }
}

// ---------------------------------------------------------------- GuidedFightSystem

namespace {

// The guided fight's steps as the training room counts them: the line each shows and the one
// control it lets the player use.
struct GuidedStep {
    const char* line;
    const char* control;
};
constexpr GuidedStep kGuided[] = {
    {"", ""},
    {"Tap the deck to draw your first card.", "OnTakeCardTraining"},
    {"The bot will strike: tap Block to guard.", "OnSetBlockTraining"},
    {"Draw another card from the deck.", "OnTakeCardTraining"},
    {"Now attack with your cards!", "OnStartAttackTraining"},
};
constexpr const char* kGuidedLine = "Game/Training/Content/TrainingRoom/GuidedLine";

// Greys the controls outside the step, over what the training room allows this frame.
void grey_outside(World& w, std::string_view allowed) {
    auto& pool = w.pool<training::TrainingManagerComponent>();
    for (Entity m : w.filter<Include<training::TrainingManagerComponent>>()) {
        const auto& tm = pool.get(m);
        const std::pair<engine::scene::Object*, std::string_view> controls[] = {
            {tm.TakeCardButton, "OnTakeCardTraining"}, {tm.AttackButton, "OnStartAttackTraining"}, {tm.BlockButton, "OnSetBlockTraining"}};
        for (auto [o, name] : controls)
            if (o && o->button && name != allowed) o->button->interactable = false;
    }
}

}  // namespace

// After the training room's turn change (row 38), which sets the controls every frame.
void GuidedFightSystem::run(Systems& s) {
    World& w = s.world();
    auto* sc = s.find_shared<engine::scene::Scene>();
    if (!sc) return;
    auto& guided = w.filter<Include<training::TrainingTutorialComponent, pet::ActiveMarker>>();
    int step = -1;
    for (Entity e : guided) step = w.pool<training::TrainingTutorialComponent>().get(e).StepNumber;
    // Guidance is the tutorial's: a guided fight outside it is the training room's alone.
    const bool on = !guided.empty() && !tutorial_state(w).empty();
    if (on && step >= 1 && step <= 4) grey_outside(w, kGuided[step].control);
    if (step == shown_ && guided_ == on) return;
    engine::scene::Object* line = sc->find(kGuidedLine);
    engine::scene::Object* text = line ? line->find("Text") : nullptr;
    // The attack was the last step: the training room sets it back to 0. The guidance ends there.
    if (guided_ && shown_ == 4 && step == 0) {
        std::vector<Entity> done;
        for (Entity e : guided) done.push_back(e);
        for (Entity e : done) w.pool<pet::ActiveMarker>().del(e);
        if (text && text->text) text->text->content = "Well done! Finish the fight your way.";
        if (auto* tweens = s.find_shared<engine::tween::TweenManager>(); tweens && line) {
            tweens->kill_target(line);
            // A tween of nothing: the line's own clock to go away after a while.
            auto hide = tweens->to<float>(line, [] { return 0.0f; }, [](float) {}, 1.0f, 3.0);
            hide->from(0.0f).on_complete([line] { line->set_active(false); });
        }
        shown_ = -1;
        guided_ = false;
        return;
    }
    shown_ = step;
    guided_ = on;
    if (!line) return;
    if (!on || step < 1 || step > 4) {
        if (!on && !(s.find_shared<engine::tween::TweenManager>() && s.find_shared<engine::tween::TweenManager>()->count_target(line)))
            line->set_active(false);
        return;
    }
    line->set_active(true);
    if (text && text->text) text->text->content = kGuided[step].line;
}

// ---------------------------------------------------------------- 18 PawAnimationSystem

void PawAnimationSystem::run(Systems& s) {
    World& w = s.world();
    auto& paws = w.filter<Include<PawAnimationComponent>>();
    if (paws.empty()) return;
    auto& pool = w.pool<PawAnimationComponent>();
    auto& tweens = s.shared<engine::tween::TweenManager>();
    std::vector<Entity> started;
    for (Entity e : paws) {
        engine::scene::Object* paw = pool.get(e).Paw;
        if (!paw || !paw->active_in_hierarchy()) continue;
        const float x = paw->scale.x;
        auto get = [paw] { return paw->scale; };
        auto set = [paw](engine::Vec3 v) { paw->scale = v; };
        auto seq = tweens.sequence(paw);
        // Both halves from fixed values: each loop restarts from x, whatever scale it left.
        const engine::Vec3 small{x, x, x}, big{x + 0.3f, x + 0.3f, x + 0.3f};
        auto grow = tweens.to<engine::Vec3>(paw, get, set, big, 1.0);
        grow->from(small);
        auto shrink = tweens.to<engine::Vec3>(paw, get, set, small, 1.0);
        shrink->from(big);
        seq->append(grow);
        seq->append(shrink);
        seq->loops(-1, engine::tween::LoopKind::Restart);
        started.push_back(e);
    }
    for (Entity e : started) pool.del(e);
}

}  // namespace kivo::meta
