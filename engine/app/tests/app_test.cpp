/*
 * Drives the clock and the frame loop without a window, using real schedulers, tweens and ECS
 * systems. step() gets a fixed delta, so timing does not depend on the machine; hooks append to a
 * log or bump a counter, and the expectations read order and number of runs from it. Where
 * coroutines are spawned, the scope is declared last, so it destroys suspended operations before
 * the lambdas, completions and scheduler they refer to.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/app/frame_driver.hpp"
#include "engine/async/async.hpp"
#include "engine/ecs/ecs.hpp"
#include "engine/tween/tween.hpp"

using namespace engine;

TEST(Clock, GameDeltaIsScaledAndCappedRealTimeIsNot) {
    app::Clock c;
    c.set_time_scale(0.5);
    c.tick(0.1);
    EXPECT_DOUBLE_EQ(c.delta(), 0.05);
    EXPECT_DOUBLE_EQ(c.real_delta(), 0.1);
    c.set_time_scale(1);
    c.tick(5.0);  // a stall
    // The cap applies before the scale, so at scale 1 the 5 s stall yields exactly max_delta().
    EXPECT_DOUBLE_EQ(c.delta(), c.max_delta());
    EXPECT_DOUBLE_EQ(c.real_time(), 5.1);
    // A negative delta counts as 0 but still as a frame, hence three frames in all.
    c.tick(-1);
    EXPECT_DOUBLE_EQ(c.delta(), 0);
    EXPECT_EQ(c.frame(), 3u);
}

// The five steps run in order each frame, and a coroutine's continuation runs at step 2,
// never inside the schedule.
TEST(FrameDriver, RunsTheStepsOfAFrameInOrder) {
    async::Scheduler sched;
    tween::TweenManager tweens;
    app::FrameDriver driver(sched, &tweens);
    std::vector<std::string> log;
    float alpha = 0;

    async::Completion<> reply;
    auto op = [&]() -> async::Task<> {
        co_await reply.wait(sched);
        log.push_back("continuation");
    };
    async::Scope scope;
    // The body has already run to its co_await here, so it is waiting on reply before the first
    // step.
    async::spawn(scope, op());

    driver.set_platform([&](const app::Clock&) {
        log.push_back("platform");
        return true;
    });
    driver.add_update([&](const app::Clock&) {
        log.push_back("schedule");
        // The log holds 2 entries in frame 1 and 6 in frame 2, so only the first run completes the
        // reply. set_value() merely queues the waiter; this frame's pump is over, so it resumes in
        // the next one.
        if (log.size() < 4) reply.set_value();  // a producer completing during a run
    });
    // Prints 1 once the tween has moved alpha, which shows in frame 1 that tweens advance before
    // present.
    driver.set_present([&](const app::Clock&) { log.push_back("present " + std::to_string(alpha > 0)); });
    tweens.to(&alpha, 1.f, 1.0);

    driver.step(1.0 / 60);
    driver.step(1.0 / 60);
    EXPECT_EQ(log, (std::vector<std::string>{"platform", "schedule", "present 1", "platform", "continuation",
                                             "schedule", "present 1"}));
}

TEST(FrameDriver, FailingHookIsLoggedAndTheLoopGoesOn) {
    async::Scheduler sched;
    app::FrameDriver driver(sched, nullptr);
    int later = 0;
    driver.add_update([](const app::Clock&) { throw std::runtime_error("broken update"); }, "broken");
    driver.add_update([&](const app::Clock&) { ++later; });
    for (int i = 0; i < 3; ++i) driver.step(1.0 / 60);
    // The second hook ran in all three frames although the one before it threw each time.
    EXPECT_EQ(later, 3);
}

// Hooks that add and remove hooks while they run (ASan catches a hook moved or freed mid-call).
TEST(FrameDriver, UpdatesAddedOrRemovedDuringAFrame) {
    async::Scheduler sched;
    app::FrameDriver driver(sched, nullptr);
    std::vector<std::string> log;
    std::size_t self = 0, victim = 0;
    const std::string tag(64, 'x');  // a capture too big for std::function's inline buffer
    self = driver.add_update([&, tag](const app::Clock&) {
        for (int i = 0; i < 8; ++i) driver.add_update([&](const app::Clock&) { log.push_back("added"); });
        driver.remove_update(self);
        driver.remove_update(victim);
        // Reads the closure's own capture after the adds and its own removal, so the hook must
        // still be intact at this point.
        log.push_back("once " + std::to_string(tag.size()));
    });
    victim = driver.add_update([&](const app::Clock&) { log.push_back("victim"); });
    driver.step(1.0 / 60);
    // One "once" entry plus eight "added" ones; victim was marked removed before the loop reached
    // it.
    ASSERT_EQ(log.size(), 9u);
    EXPECT_EQ(log[0], "once 64");
    EXPECT_EQ(log[8], "added");  // added hooks run in the frame they were added; the removed one does not
    log.clear();
    driver.step(1.0 / 60);
    // The eight added hooks stay registered, while the two removed ones were erased when the
    // update loop of the first step ended.
    EXPECT_EQ(log, std::vector<std::string>(8, "added"));
}

TEST(FrameDriver, TimeScaleSlowsGameDelaysButNotRealOnes) {
    async::Scheduler sched;
    app::FrameDriver driver(sched, nullptr);
    driver.clock().set_time_scale(0.5);
    int game = 0, real = 0;
    // is_real is a parameter, so it is copied into the coroutine frame; the counters are reached
    // through the lambda, which must outlive the operations.
    auto wait = [&](bool is_real) -> async::Task<> {
        if (is_real)
            co_await async::delay_real(1.0, sched);
        else
            co_await async::delay(1.0, sched);
        ++(is_real ? real : game);
    };
    async::Scope scope;
    async::spawn(scope, wait(false));
    async::spawn(scope, wait(true));
    // 61 steps make about 1.017 s real but 0.508 s game time. The extra step beyond 60 keeps
    // rounding in the sum from leaving the timer just short of due.
    for (int i = 0; i < 61; ++i) driver.step(1.0 / 60);
    EXPECT_EQ(real, 1);
    EXPECT_EQ(game, 0);
    // After 122 steps game time is about 1.017 s, so the scaled delay has ended too.
    for (int i = 0; i < 61; ++i) driver.step(1.0 / 60);
    EXPECT_EQ(game, 1);
}

TEST(FrameDriver, PlatformHookCanEndTheLoop) {
    async::Scheduler sched;
    app::FrameDriver driver(sched, nullptr);
    int n = 0;
    // True for frames 1 and 2, false in frame 3; that frame still finishes, then run() sees the
    // quit flag.
    driver.set_platform([&](const app::Clock&) { return ++n < 3; });
    driver.run(0);
    EXPECT_EQ(n, 3);
}

// A schedule plugged into the frame: events emitted at step 1 reach handlers at step 3.
TEST(FrameDriver, DrivesASchedule) {
    async::Scheduler sched;
    app::FrameDriver driver(sched, nullptr);
    ecs::World world;
    ecs::Systems systems(world);
    struct Input : ecs::UiSystem {
        int* clicks;
        explicit Input(int* c) : clicks(c) {}
        void init(ecs::Systems&) override { on(ecs::EventKind::Click, "PlayButton", &Input::OnClickPlay); }
        void OnClickPlay() { ++*clicks; }
    };
    int clicks = 0;
    systems.emplace<Input>(&clicks);
    systems.init();
    bool click_next = true;
    driver.set_platform([&](const app::Clock&) {
        // Emitted in the first frame only, so the second step would expose a click delivered
        // twice.
        if (click_next) ecs::emit_widget_event(world, ecs::EventKind::Click, "PlayButton", nullptr, {});
        click_next = false;
        return true;
    });
    driver.add_update([&](const app::Clock&) { systems.run(); }, "EcsStartup");
    driver.step(1.0 / 60);
    driver.step(1.0 / 60);
    EXPECT_EQ(clicks, 1);
    // Nothing of the event is left in the world as an entity.
    EXPECT_EQ(world.entity_count(), 0u);
}
