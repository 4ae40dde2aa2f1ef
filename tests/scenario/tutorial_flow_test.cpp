// The tutorial against a scripted server: the step read at start, the reward buttons (coin
// requests and steps sent), the guided fight's start, and the paws.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/meta/tutorial_components.hpp"
#include "client/pet/components.hpp"
#include "client/shared/cafe_components.hpp"
#include "client/training/components.hpp"
#include "engine/ecs/events.hpp"
#include "engine/scene/object.hpp"
#include "engine/tween/tween.hpp"
#include "tests/support/game_fixture.hpp"

namespace kivo::testing {
namespace {

using engine::ecs::Entity;
using engine::ecs::Exclude;
using engine::ecs::Include;

constexpr const char* kUi = "Game/TutorialUi";

class Tutorial : public GameFixture {
protected:
    void begin(const std::string& at) {
        server->on("rpcGetTutorialStep", Reply::text("\"" + at + "\""));
        server->on("rpcSetTutorialStep", Reply::text("\"ok\""));
        server->on("rpcStartGame", Reply::text("true"));
        server->on("rpcTakeCard", Reply::hang());
        start_game();
        ASSERT_TRUE(step_until([&] { return server->count("rpcGetTutorialStep") == 1; }, 2));
        step(2);
    }
    std::size_t states() { return world().filter<Include<pet::TutorialMarker>, Exclude<rooms::FoodComponent>>().size(); }
    bool shown(const std::string& hint) { return find(std::string(kUi) + "/" + hint)->active_self(); }
    int coin_request() {
        for (Entity e : world().filter<Include<pet::ValutaComponent, pet::ChangeSoftValutaComponent>>())
            return world().pool<pet::ChangeSoftValutaComponent>().get(e).Value;
        return 0;
    }
    std::vector<std::string> steps_sent() {
        std::vector<std::string> out;
        for (const auto& c : server->calls)
            if (c.id == "rpcSetTutorialStep") out.push_back(c.payload);
        return out;
    }
    void emit(const char* widget) {
        engine::ecs::emit_widget_event(world(), engine::ecs::EventKind::Click, widget, nullptr, {0, 0});
        step();
    }
};

TEST_F(Tutorial, TheServersStepPicksTheHintOrEndsTheTutorial) {
    struct Case { const char* step; const char* hint; };
    for (const Case c : {Case{"Satiety", "Satiety"}, Case{"Mood", "Mood"}, Case{"Train", "Gym"},
                         Case{"Medetation", "Medetation"}, Case{"End", ""}, Case{"satiety", ""}, Case{"Later", ""}}) {
        SCOPED_TRACE(c.step);
        TearDown();
        server = std::make_shared<ScriptedServer>();
        SetUp();
        begin(c.step);
        const bool running = *c.hint != 0;
        EXPECT_EQ(find(kUi)->active_self(), running);
        EXPECT_EQ(states(), running ? 1u : 0u);
        for (const char* h : {"Satiety", "Mood", "Gym", "Medetation"}) EXPECT_EQ(shown(h), std::string(h) == c.hint) << h;
        emit("OnRewardGym");  // does nothing once the tutorial is over
        EXPECT_EQ(steps_sent().size(), running ? 1u : 0u);
    }
}

TEST_F(Tutorial, EachRewardAsksForItsCoinsAndSendsTheNextStep) {
    begin("Satiety");
    struct Case { const char* widget; int coins; std::vector<std::string> sent; };
    const std::vector<Case> cases = {
        {"OnRewardSatiety", 50, {"Mood"}},
        {"OnRewardMood", 10, {"Mood", "Train"}},
        {"OnRewardGym", 25, {"Mood", "Train", "Medetation"}},
        {"OnRewardMeditation", 15, {"Mood", "Train", "Medetation", "End"}},
        {"OnRewardMeditation", 15, {"Mood", "Train", "Medetation", "End"}},  // no state left: no second "End"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.widget);
        emit(c.widget);
        EXPECT_EQ(coin_request(), c.coins);
        step();
        EXPECT_EQ(steps_sent(), c.sent);
    }
    EXPECT_EQ(states(), 0u);
    EXPECT_FALSE(find(kUi)->active_self());
    auto& guided = world().pool<training::TrainingTutorialComponent>();
    for (Entity e : world().filter<Include<training::TrainingTutorialComponent>>())
        EXPECT_TRUE(guided.get(e).MedetationTutorial->active_self()) << "the temple pointer from the gym reward";
}

TEST_F(Tutorial, TheGuidedFightStartsAFightWithItsFirstHighlight) {
    begin("Train");
    ASSERT_TRUE(click("OnStartTrainingTutorial"));
    auto& guided = world().filter<Include<training::TrainingTutorialComponent, pet::ActiveMarker>>();
    ASSERT_EQ(guided.size(), 1u);
    const Entity g = guided[0];
    const auto& t = world().pool<training::TrainingTutorialComponent>().get(g);
    EXPECT_TRUE(t.DeckBacklight->active_self());
    ASSERT_TRUE(step_until([&] { return server->count("rpcStartGame") == 1; }, 1));
    step();
    EXPECT_EQ(world().pool<training::TrainingTutorialComponent>().get(g).StepNumber, 1);
    EXPECT_TRUE(find("Game/Training")->active_self()) << "the scene opens the training room";
    emit("OnRewardMeditation");
    EXPECT_TRUE((world().filter<Include<training::TrainingTutorialComponent, pet::ActiveMarker>>().empty()));
}

TEST_F(Tutorial, APawStartsPulsingOnceWhenItIsShown) {
    begin("Mood");
    auto* paw = find(std::string(kUi) + "/Satiety/Paw");
    auto& tweens = game().tweens();
    step(5);
    EXPECT_EQ(tweens.count_target(paw), 0u) << "hidden: not started";
    find(std::string(kUi) + "/Satiety")->set_active(true);
    step();
    EXPECT_EQ(tweens.count_target(paw), 1u);
    float lo = 10, hi = 0;
    for (int i = 0; i < 250; ++i) {  // two loops and a bit
        step();
        if (i == 150) lo = 10, hi = 0;  // the second loop pulses too
        lo = std::min(lo, paw->scale.x);
        hi = std::max(hi, paw->scale.x);
    }
    EXPECT_NEAR(hi, 1.3f, 0.02f);
    EXPECT_NEAR(lo, 1.0f, 0.02f);
    find(std::string(kUi) + "/Satiety")->set_active(false);
    find(std::string(kUi) + "/Satiety")->set_active(true);
    step();
    EXPECT_EQ(tweens.count_target(paw), 1u) << "started once";
}

}  // namespace
}  // namespace kivo::testing
