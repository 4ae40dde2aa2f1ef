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

// Root path of the hints; joined to a hint's name it gives, for example,
// "Game/TutorialUi/Satiety".
constexpr const char* kUi = "Game/TutorialUi";

class Tutorial : public GameFixture {
protected:
    // Scripts the server before start_game(), because the step is asked for as the world comes up.
    // The step travels as a JSON string, so Mood is sent as "Mood" with its quotes. The wait
    // allows 2 s of game time (120 frames) for the request, then two more frames let the answer
    // take effect. A failed ASSERT here only leaves begin(), not the test that called it.
    void begin(const std::string& at) {
        server->on("rpcGetTutorialStep", Reply::text("\"" + at + "\""));
        server->on("rpcSetTutorialStep", Reply::text("\"ok\""));
        server->on("rpcStartGame", Reply::text("true"));
        server->on("rpcTakeCard", Reply::hang());
        start_game();
        ASSERT_TRUE(step_until([&] { return server->count("rpcGetTutorialStep") == 1; }, 2));
        step(2);
    }
    // Counts the tutorial's own states: entities with the marker but no FoodComponent, so marked
    // food is left out. The tests expect 1 while the tutorial runs and 0 once it is over.
    std::size_t states() { return world().filter<Include<pet::TutorialMarker>, Exclude<rooms::FoodComponent>>().size(); }
    // Reads the hint's own active flag, not that of its parents, so a hint left on under a hidden
    // root would still count as shown.
    bool shown(const std::string& hint) { return find(std::string(kUi) + "/" + hint)->active_self(); }
    int coin_request() {
        for (Entity e : world().filter<Include<pet::ValutaComponent, pet::ChangeSoftValutaComponent>>())
            return world().pool<pet::ChangeSoftValutaComponent>().get(e).Value;
        return 0;
    }
    // Payloads in the order they were sent since this server object was made. Refused calls are in
    // the list too, as it is built from the calls and not from the answers.
    std::vector<std::string> steps_sent() {
        std::vector<std::string> out;
        for (const auto& c : server->calls)
            if (c.id == "rpcSetTutorialStep") out.push_back(c.payload);
        return out;
    }
    // Puts the click straight into the world, so the widget need not be on screen as it must be
    // for click(). That lets a test press a button whose hint is hidden. The step() is needed for
    // the systems to see the event.
    void emit(const char* widget) {
        engine::ecs::emit_widget_event(world(), engine::ecs::EventKind::Click, widget, nullptr, {0, 0});
        step();
    }
};

TEST_F(Tutorial, TheServersStepPicksTheHintOrEndsTheTutorial) {
    // The step names are matched exactly: "satiety" in lower case and the unknown "Later" end the
    // tutorial just as "End" does. An empty hint stands for an ended tutorial.
    struct Case { const char* step; const char* hint; };
    for (const Case c : {Case{"Satiety", "Satiety"}, Case{"Mood", "Mood"}, Case{"Train", "Gym"},
                         Case{"Medetation", "Medetation"}, Case{"End", ""}, Case{"satiety", ""}, Case{"Later", ""}}) {
        SCOPED_TRACE(c.step);
        // gtest has already run SetUp() once, so each case first takes down the game before it.
        // The server is replaced before begin() because launch() hands the current one to the
        // game, and because begin() waits for a request count of exactly 1, which an old server's
        // calls would spoil.
        TearDown();
        server = std::make_shared<ScriptedServer>();
        SetUp();
        begin(c.step);
        const bool running = *c.hint != 0;
        EXPECT_EQ(find(kUi)->active_self(), running);
        EXPECT_EQ(states(), running ? 1u : 0u);
        // For an ended tutorial c.hint is "", which equals none of the four names, so all four
        // must be hidden.
        for (const char* h : {"Satiety", "Mood", "Gym", "Medetation"}) EXPECT_EQ(shown(h), std::string(h) == c.hint) << h;
        emit("OnRewardGym");  // does nothing once the tutorial is over
        // The gym button sends its step in all four running cases, whichever hint is up: the press
        // is not tied to the hint shown.
        EXPECT_EQ(steps_sent().size(), running ? 1u : 0u);
    }
}

TEST_F(Tutorial, EachRewardPaidMovesToTheNextHintAndTheLastOneCelebrates) {
    begin("Satiety");
    struct Case { const char* widget; int coins; std::vector<std::string> sent; const char* hint; };
    // Each row's sent list is the whole history so far, not just what that press added, so a
    // repeated or missing step shows up in its own row and in the later ones.
    const std::vector<Case> cases = {
        {"OnRewardSatiety", 50, {"Mood"}, "Mood"},
        {"OnRewardMood", 10, {"Mood", "Train"}, "Gym"},
        {"OnRewardGym", 25, {"Mood", "Train", "Medetation"}, "Medetation"},
        {"OnRewardMeditation", 15, {"Mood", "Train", "Medetation", "End"}, ""},
        {"OnRewardMeditation", 15, {"Mood", "Train", "Medetation", "End"}, ""},  // no state left: no second "End"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.widget);
        // The number of answers before the press. The toast is checked only if it grew: the fifth
        // row sends nothing, so there is no new toast to compare.
        const auto toasts = game().connection().Answers("rpcSetTutorialStep");
        emit(c.widget);
        step(3);  // the server's answer
        EXPECT_EQ(steps_sent(), c.sent);
        if (game().connection().Answers("rpcSetTutorialStep") > toasts) {
            EXPECT_EQ(find("Overlay/Toast/Text")->text->content, "+" + std::to_string(c.coins) + " coins");
        }
        for (const char* h : {"Satiety", "Mood", "Gym", "Medetation"}) EXPECT_EQ(shown(h), std::string(h) == c.hint) << h;
        if (std::string(c.widget) == "OnRewardGym") {
            EXPECT_TRUE(find(std::string(kUi) + "/TemplePointer")->active_self()) << "the gym reward points to the temple";
        }
    }
    EXPECT_EQ(states(), 0u);
    EXPECT_FALSE(find(kUi)->active_self());
    EXPECT_TRUE(find("Game/TutorialComplete")->active_self()) << "the tutorial ends with its own moment";
    ASSERT_TRUE(click("OnTutorialComplete"));
    EXPECT_FALSE(find("Game/TutorialComplete")->active_self());
    // The components are read through the pool, with no ActiveMarker in the filter, so the pointer
    // is checked on guided fights that never started as well.
    auto& guided = world().pool<training::TrainingTutorialComponent>();
    for (Entity e : world().filter<Include<training::TrainingTutorialComponent>>())
        EXPECT_FALSE(guided.get(e).MedetationTutorial->active_self()) << "the temple pointer goes with the tutorial";
}

TEST_F(Tutorial, ARefusedRewardSaysWhyAndKeepsItsHint) {
    begin("Satiety");
    // Replaces the "ok" reply from begin() after start-up, so only the reward press meets the
    // refusal.
    server->on("rpcSetTutorialStep", Reply::fail(400, 9, "Feed your kivo in the cafe first"));
    emit("OnRewardSatiety");
    step(3);
    EXPECT_EQ(server->count("rpcSetTutorialStep"), 1);
    EXPECT_TRUE(shown("Satiety"));
    EXPECT_FALSE(shown("Mood"));
    // logged() searches all lines since SetUp, so this check has to stand before the second press,
    // which does pay 50 coins.
    EXPECT_FALSE(logged("toast: +50 coins")) << "nothing paid, nothing counted";
    EXPECT_TRUE(find("Overlay/Toast")->active_self());
    EXPECT_EQ(find("Overlay/Toast/Text")->text->content, "Feed your kivo in the cafe first");
    // Once the task is done the same button pays.
    server->on("rpcSetTutorialStep", Reply::text("\"Mood\""));
    emit("OnRewardSatiety");
    // Waits up to 60 frames for the new hint, which appears only after the server's answer; the
    // toast is read after that, when the refusal's text has been replaced.
    ASSERT_TRUE(step_until([&] { return shown("Mood"); }, 1));
    EXPECT_EQ(find("Overlay/Toast/Text")->text->content, "+50 coins");
}

TEST_F(Tutorial, TheGuidedFightStartsAFightWithItsFirstHighlight) {
    begin("Train");
    ASSERT_TRUE(click("OnStartTrainingTutorial"));
    auto& guided = world().filter<Include<training::TrainingTutorialComponent, pet::ActiveMarker>>();
    ASSERT_EQ(guided.size(), 1u);
    // The entity is kept because the filter stops finding it once the guidance ends and the
    // ActiveMarker goes; the later lookups and the re-added marker use it.
    const Entity g = guided[0];
    const auto& t = world().pool<training::TrainingTutorialComponent>().get(g);
    EXPECT_TRUE(t.DeckBacklight->active_self());
    ASSERT_TRUE(step_until([&] { return server->count("rpcStartGame") == 1; }, 1));
    step();
    EXPECT_EQ(world().pool<training::TrainingTutorialComponent>().get(g).StepNumber, 1);
    EXPECT_TRUE(find("Game/Training")->active_self()) << "the scene opens the training room";
    // The step's line, and only its control usable: the others greyed, not silently deaf.
    const std::string room = "Game/Training/Content/TrainingRoom";
    ASSERT_TRUE(step_until([&] { return find(room + "/GuidedLine")->active_self(); }, 1));
    EXPECT_EQ(find(room + "/GuidedLine/Text")->text->content, "Tap the deck to draw your first card.");
    auto& managers = world().pool<training::TrainingManagerComponent>();
    for (Entity m : world().filter<Include<training::TrainingManagerComponent>>()) {
        EXPECT_FALSE(managers.get(m).BlockButton->button->interactable);
        EXPECT_FALSE(managers.get(m).AttackButton->button->interactable);
    }
    // Its last step done (the attack sets it back to 0), the guidance ends: every control is the
    // training room's again.
    world().pool<training::TrainingTutorialComponent>().get(g).StepNumber = 4;
    step();
    EXPECT_EQ(find(room + "/GuidedLine/Text")->text->content, "Now attack with your cards!");
    world().pool<training::TrainingTutorialComponent>().get(g).StepNumber = 0;
    step();
    EXPECT_TRUE((world().filter<Include<training::TrainingTutorialComponent, pet::ActiveMarker>>().empty()));
    EXPECT_EQ(find(room + "/GuidedLine/Text")->text->content, "Well done! Finish the fight your way.");
    EXPECT_TRUE(step_until([&] { return !find(room + "/GuidedLine")->active_self(); }, 5)) << "the line goes away";
    // Marks the guided fight active again by hand; after the last reward's press and three frames
    // no active guided fight may be left.
    world().pool<pet::ActiveMarker>().add(g);
    emit("OnRewardMeditation");
    step(3);
    EXPECT_TRUE((world().filter<Include<training::TrainingTutorialComponent, pet::ActiveMarker>>().empty()));
}

TEST_F(Tutorial, APawStartsPulsingOnceWhenItIsShown) {
    // Starting at Mood keeps the Satiety hint, and the paw under it, hidden until the test shows
    // it.
    begin("Mood");
    auto* paw = find(std::string(kUi) + "/Satiety/Paw");
    auto& tweens = game().tweens();
    step(5);
    EXPECT_EQ(tweens.count_target(paw), 0u) << "hidden: not started";
    find(std::string(kUi) + "/Satiety")->set_active(true);
    step();
    EXPECT_EQ(tweens.count_target(paw), 1u);
    // Both start outside the paw's range, so the first sample replaces them.
    float lo = 10, hi = 0;
    for (int i = 0; i < 250; ++i) {  // two loops and a bit
        step();
        // Forgets the first 150 samples. The checks below then see only the last 100 frames, about
        // 1.7 s, and a pulse that ran once and stopped would fail them.
        if (i == 150) lo = 10, hi = 0;  // the second loop pulses too
        lo = std::min(lo, paw->scale.x);
        hi = std::max(hi, paw->scale.x);
    }
    // The scale is sampled once a frame and may miss the exact peak, hence the tolerance.
    EXPECT_NEAR(hi, 1.3f, 0.02f);
    EXPECT_NEAR(lo, 1.0f, 0.02f);
    // Hidden and shown again with no frame between; a second tween on the same paw would make the
    // count 2.
    find(std::string(kUi) + "/Satiety")->set_active(false);
    find(std::string(kUi) + "/Satiety")->set_active(true);
    step();
    EXPECT_EQ(tweens.count_target(paw), 1u) << "started once";
}

}  // namespace
}  // namespace kivo::testing
