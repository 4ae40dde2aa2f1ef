/*
 * Leads the player through the tutorial's stations and animates the pointing paws. At start-up the
 * saved step is fetched from the server and UpdateUi shows the matching hint, or closes the
 * tutorial if the step is none of the known ones. Afterwards the reward clicks drive it: each
 * requests a soft currency change and sends the name of the next step, in the order Satiety, Mood,
 * Train, Medetation, End. Entities with TutorialMarker stand for a tutorial in progress, and both
 * the closing branch and the last reward remove that marker.
 */
#include "client/meta/tutorial_systems.hpp"

#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "client/meta/tutorial_components.hpp"
#include "client/pet/components.hpp"
#include "client/shared/cafe_components.hpp"
#include "client/shared/tutorial_state.hpp"
#include "client/server/nakama_connection.hpp"
#include "client/training/components.hpp"
#include "engine/net/reply.hpp"
#include "engine/scene/object.hpp"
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

// The entities are collected first because removing TutorialMarker can change the very set being
// walked.
void clear_tutorial_state(World& w) {
    std::vector<Entity> states;
    for (Entity e : tutorial_state(w)) states.push_back(e);
    for (Entity e : states) w.pool<pet::TutorialMarker>().del(e);
}

// The step is taken by value so that the text lives in the coroutine itself and outlasts the
// handler that started it.
engine::async::Task<void> send_step(server::NakamaConnection* nakama, std::string step) {
    co_await nakama->Rpc("rpcSetTutorialStep", std::move(step));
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

// Any step without a hint of its own, "End" included, hides the whole interface and clears the
// tutorial state.
void TutorialInitSystem::UpdateUi(Systems& s, std::string_view step) {
    World& w = s.world();
    auto& managers = w.pool<TutorialManagerComponent>();
    for (Entity e : w.filter<Include<TutorialManagerComponent>>()) {
        auto& m = managers.get(e);
        // The step strings are those SendStep stores, and they differ from the field names in one
        // case: "Train" shows the Gym hint.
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

// The handler does not wait for the server, so what follows a SendStep call happens whether or not
// the step has arrived.
void InputTutorialSystem::SendStep(const char* step) {
    engine::async::spawn(scope_, send_step(&s_->shared<server::NakamaConnection>(), step), "InputTutorialSystem: step");
}

void InputTutorialSystem::OnStartTrainingTutorial() {
    World& w = s_->world();
    auto& tutorials = w.pool<training::TrainingTutorialComponent>();
    auto& active = w.pool<pet::ActiveMarker>();
    for (Entity e : w.filter<Include<training::TrainingTutorialComponent>>()) {
        // ActiveMarker stays on the guided fight's entity until OnRewardMeditation takes it off.
        active.add(e);
        show(tutorials.get(e).DeckBacklight, true);
    }
    // The start request is an entity of its own, created even if no tutorial component was found
    // above.
    w.pool<training::StartTrainingMarker>().add(w.new_entity());
}

void InputTutorialSystem::OnRewardSatiety() {
    ChangeSoft(50);
    // The step sent is the station to do next, not the one just finished, so a restart resumes at
    // the Mood hint.
    SendStep("Mood");
}

void InputTutorialSystem::OnRewardMood() {
    ChangeSoft(10);
    SendStep("Train");
}

void InputTutorialSystem::OnRewardGym() {
    World& w = s_->world();
    // Outside the tutorial this click must do nothing. The test stands before ChangeSoft and
    // SendStep, or an ordinary training would request the reward and set the step back to
    // "Medetation".
    if (tutorial_state(w).empty()) return;
    spdlog::info("End taining");
    ChangeSoft(25);
    SendStep("Medetation");
    auto& tutorials = w.pool<training::TrainingTutorialComponent>();
    for (Entity e : w.filter<Include<training::TrainingTutorialComponent>>()) show(tutorials.get(e).MedetationTutorial, true);
}

void InputTutorialSystem::OnRewardMeditation() {
    ChangeSoft(15);
    World& w = s_->world();
    // ActiveMarker is part of this filter, so the entities are gathered before the marker is
    // removed from them.
    std::vector<Entity> guided;
    for (Entity e : w.filter<Include<training::TrainingTutorialComponent, pet::ActiveMarker>>()) guided.push_back(e);
    for (Entity e : guided) w.pool<pet::ActiveMarker>().del(e);
    auto& managers = w.pool<TutorialManagerComponent>();
    for (Entity e : w.filter<Include<TutorialManagerComponent>>()) show(managers.get(e).TutorialUi, false);
    std::vector<Entity> states;
    for (Entity e : tutorial_state(w)) states.push_back(e);
    for (Entity e : states) {
        w.pool<pet::TutorialMarker>().del(e);
        // Sent from inside the loop, so "End" goes out only if a tutorial was still in progress.
        SendStep("End");
    }
}

// ---------------------------------------------------------------- 18 PawAnimationSystem

void PawAnimationSystem::run(Systems& s) {
    World& w = s.world();
    auto& paws = w.filter<Include<PawAnimationComponent>>();
    // Once all paws are started their components are gone, and later runs end here without looking
    // up the tween manager.
    if (paws.empty()) return;
    auto& pool = w.pool<PawAnimationComponent>();
    auto& tweens = s.shared<engine::tween::TweenManager>();
    std::vector<Entity> started;
    for (Entity e : paws) {
        engine::scene::Object* paw = pool.get(e).Paw;
        // A hidden paw keeps its component and is tried again on the next run, so its animation
        // begins when it first becomes visible.
        if (!paw || !paw->active_in_hierarchy()) continue;
        // The x scale stands for all three axes. A paw at scale 1 swings between 1 and 1.3 on each
        // of them.
        const float x = paw->scale.x;
        auto get = [paw] { return paw->scale; };
        auto set = [paw](engine::Vec3 v) { paw->scale = v; };
        auto seq = tweens.sequence(paw);
        // Both halves from fixed values: each loop restarts from x, whatever scale it left.
        const engine::Vec3 small{x, x, x}, big{x + 0.3f, x + 0.3f, x + 0.3f};
        auto grow = tweens.to<engine::Vec3>(paw, get, set, big, 1.0);
        // The start value is given explicitly because the scale at the moment a loop begins need
        // not be x.
        grow->from(small);
        auto shrink = tweens.to<engine::Vec3>(paw, get, set, small, 1.0);
        shrink->from(big);
        seq->append(grow);
        seq->append(shrink);
        seq->loops(-1, engine::tween::LoopKind::Restart);
        started.push_back(e);
    }
    // Losing the component is what keeps a paw from getting a second endless sequence on the next
    // run. It is removed after the loop because the filter depends on it.
    for (Entity e : started) pool.del(e);
}

}  // namespace kivo::meta
