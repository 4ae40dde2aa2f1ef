/*
 * Drives a TweenManager by hand with fixed time steps and checks where tweens and sequences stand
 * after a number of frames. The tween tests build their own manager over local variables, so no
 * state carries over between them. Frame counts take the place of seconds: 60 updates make one
 * second. Tests that wait for a natural end run past its nominal frame, since summed steps may
 * fall just short of it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/async/async.hpp"
#include "engine/tween/tween.hpp"

using namespace engine::tween;
using engine::Color;
using engine::Vec2;

namespace {
constexpr double kDt = 1.0 / 60;

void frames(TweenManager& m, int n, double game_dt = kDt, double real_dt = kDt) {
    for (int i = 0; i < n; ++i) m.update(game_dt, real_dt);
}
}  // namespace

TEST(Tween, LoopKindsEndWhereTheirLastLoopEnds) {
    struct Case {
        int loops;
        LoopKind kind;
        float end_value;
    };
    // An odd yoyo count ends on the far value and an even one back at the start, while Restart
    // ends on the far value whatever the count.
    for (Case c : {Case{1, LoopKind::Restart, 10.f}, Case{2, LoopKind::Yoyo, 0.f}, Case{3, LoopKind::Yoyo, 10.f},
                   Case{4, LoopKind::Yoyo, 0.f}, Case{3, LoopKind::Restart, 10.f}}) {
        TweenManager m;
        float x = 0;
        bool completed = false;
        auto t = m.to(&x, 10.f, 0.5);
        t->loops(c.loops, c.kind).ease(Ease::InOutSine).on_complete([&] { completed = true; });
        // One loop is 0.5 s, or 30 frames, so three loops stop here at frame 89, one short of the
        // end. The next two frames reach 91, one past it.
        frames(m, 30 * c.loops - 1);
        EXPECT_FALSE(completed) << c.loops;
        frames(m, 2);
        EXPECT_TRUE(completed) << c.loops;
        EXPECT_FLOAT_EQ(x, c.end_value) << c.loops << (c.kind == LoopKind::Yoyo ? " yoyo" : " restart");
        EXPECT_EQ(m.size(), 0u);
    }
}

TEST(Tween, YoyoRunsBackOnOddLoops) {
    TweenManager m;
    float x = 0;
    m.to(&x, 1.f, 1.0)->loops(2, LoopKind::Yoyo).ease(Ease::Linear);
    frames(m, 30);
    EXPECT_NEAR(x, 0.5f, 1e-4);
    // Frame 60 is the turning point: the end of loop 0 and the start of the reversed loop 1 both
    // give 1, so rounding either way passes.
    frames(m, 30);
    EXPECT_NEAR(x, 1.f, 1e-4);
    frames(m, 15);
    EXPECT_NEAR(x, 0.75f, 1e-4);
}

TEST(Tween, KillWithCompleteLandsOnEndValues) {
    TweenManager m;
    int target = 0, other = 0;
    float restart = 0, yoyo_even = 0, endless = 0, untouched = 0;
    Vec2 pos{0, 0};
    Color col = Color::hex("#000000");
    int completions = 0;
    m.to(&restart, 5.f, 2.0)->loops(3).target(&target).on_complete([&] { ++completions; });
    m.to(&yoyo_even, 5.f, 2.0)->loops(2, LoopKind::Yoyo).target(&target).on_complete([&] { ++completions; });
    m.to(&endless, 5.f, 2.0)->loops(-1, LoopKind::Yoyo).target(&target);
    // Still waiting at frame 10, so the kill has to start it first, which reads (0, 0) from the
    // getter.
    m.to<Vec2>(&target, [&] { return pos; }, [&](Vec2 v) { pos = v; }, Vec2{3, 4}, 1.0)->delay(5);
    m.to<Color>(&target, [&] { return col; }, [&](Color c) { col = c; }, Color::hex("#FF8000"), 1.0);
    m.to(&untouched, 5.f, 2.0)->target(&other);
    frames(m, 10);
    // Five tweens carry &target, and the sixth must keep running. Only the first two have an
    // on_complete, hence two completions.
    EXPECT_EQ(m.kill_target(&target, true), 5u);
    EXPECT_FLOAT_EQ(restart, 5.f);
    EXPECT_FLOAT_EQ(yoyo_even, 0.f);
    EXPECT_FLOAT_EQ(endless, 5.f);  // endless loops count as one
    EXPECT_EQ(pos, (Vec2{3, 4}));  // even one still in its delay
    EXPECT_EQ(col, Color::hex("#FF8000"));
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(m.count_target(&target), 0u);
    EXPECT_EQ(m.count_target(&other), 1u);
    EXPECT_GT(untouched, 0.f);
    EXPECT_LT(untouched, 5.f);
}

TEST(Tween, KillWithoutCompleteStaysAndSkipsCallback) {
    TweenManager m;
    float x = 0;
    bool called = false;
    auto t = m.to(&x, 5.f, 1.0);
    t->on_complete([&] { called = true; });
    frames(m, 30);
    const float mid = x;
    // The pointer form of to() binds the value's address as the target, so &x finds the tween.
    m.kill_target(&x, false);
    frames(m, 60);
    EXPECT_FLOAT_EQ(x, mid);
    EXPECT_FALSE(called);
    EXPECT_FALSE(t->completed());
    EXPECT_TRUE(t->completion().done());  // awaiters are not left hanging
}

TEST(Tween, SpeedBasedDurationIsDistanceOverSpeed) {
    TweenManager m;
    Vec2 p{1, 1};
    auto t = m.to_speed<Vec2>(&p, [&] { return p; }, [&](Vec2 v) { p = v; }, Vec2{7, 9}, 5.0);  // 10 units at 5/s
    t->ease(Ease::Linear);
    frames(m, 60);
    // The length reads 0 until the tween has started, so it is checked after some frames. Frame 60
    // is halfway: 1 + 6 / 2 = 4 and 1 + 8 / 2 = 5.
    EXPECT_NEAR(t->loop_duration(), 2.0, 1e-9);
    EXPECT_NEAR(p.x, 4.f, 1e-3);
    EXPECT_NEAR(p.y, 5.f, 1e-3);
    frames(m, 59);
    EXPECT_TRUE(t->active());
    frames(m, 2);
    EXPECT_FALSE(t->active());
    EXPECT_EQ(p, (Vec2{7, 9}));
}

TEST(Tween, DefaultEaseIsOutQuadAndStartIsReadWhenTheDelayEnds) {
    TweenManager m;
    float x = 0;
    auto t = m.to(&x, 1.f, 1.0);
    t->delay(0.5);
    frames(m, 15);
    x = 0.5f;  // moved by someone else before the tween starts
    // 15 frames finish the delay and 30 more reach the middle of the tween. With 0.5 as the start,
    // x is 0.5 + 0.5 * 0.75 = 0.875; a start read at creation would give 0.75.
    frames(m, 15 + 30);
    EXPECT_NEAR(x, 0.5f + 0.5f * ease(Ease::OutQuad, 0.5f), 1e-3);
    EXPECT_NEAR(ease(Ease::OutQuad, 0.5f), 0.75f, 1e-6);
}

TEST(Tween, RealTimeTweensIgnoreGameTime) {
    TweenManager m;
    float game = 0, real = 0;
    m.to(&game, 1.f, 1.0);
    m.to(&real, 1.f, 1.0)->real_time();
    frames(m, 61, 0.0, kDt);  // time scale 0
    // A zero step still starts the tween and writes its start value, so game stays exactly 0.
    EXPECT_EQ(game, 0.f);
    EXPECT_EQ(real, 1.f);
}

TEST(Sequence, AppendJoinInsertPlaceChildrenOnOneTimeline) {
    TweenManager m;
    float a = 0, b = 0, c = 0;
    std::vector<std::string> calls;
    auto s = m.sequence();
    // a fills 0 to 1, the joined b starts with it at 0, the callback sits at 1 and c fills 1 to 2.
    // The inserted tween ends at 0.5, so the length stays 2.
    s->append(m.to(&a, 1.f, 1.0))
        .join(m.to(&b, 1.f, 0.5))
        .append_callback([&] { calls.push_back("after a"); })
        .append(m.to(&c, 1.f, 1.0))
        .insert(0.25, m.to(&b, 2.f, 0.25));
    EXPECT_DOUBLE_EQ(s->loop_duration(), 2.0);
    EXPECT_EQ(m.size(), 1u);  // children are advanced by the sequence only
    s->on_complete([&] { calls.push_back("done"); });
    frames(m, 60);
    EXPECT_NEAR(a, 1.f, 1e-4);
    EXPECT_EQ(c, 0.f);
    frames(m, 62);
    EXPECT_FLOAT_EQ(c, 1.f);
    EXPECT_EQ(calls, (std::vector<std::string>{"after a", "done"}));
}

TEST(Sequence, YoyoLoopsAndKillComplete) {
    TweenManager m;
    float x = 0, y = 0;
    int owner = 0;
    auto s = m.sequence(&owner);
    // x moves during 0 to 0.5 and y during 0.5 to 1, so at frame 90 the reversed timeline stands
    // at 1 - 0.5 = 0.5, with y undone and x untouched.
    s->append(m.to(&x, 1.f, 0.5)).append(m.to(&y, 1.f, 0.5)).loops(2, LoopKind::Yoyo);
    frames(m, 60);  // forward leg done
    EXPECT_FLOAT_EQ(x, 1.f);
    EXPECT_FLOAT_EQ(y, 1.f);
    frames(m, 30);  // back through y first
    EXPECT_NEAR(y, 0.f, 1e-4);
    EXPECT_NEAR(x, 1.f, 1e-4);
    m.kill_target(&owner, true);
    EXPECT_FLOAT_EQ(x, 0.f);  // an even yoyo ends where it started
    EXPECT_FLOAT_EQ(y, 0.f);
}

TEST(Tween, AwaitedCompletionResumesAtNextPump) {
    using namespace engine::async;
    Scheduler sched;
    TweenManager m;
    float x = 0;
    std::vector<std::string> log;
    // The coroutine reaches its captures through the lambda object, so op has to outlive it; a
    // temporary lambda would be gone by the time the coroutine resumes.
    auto op = [&]() -> Task<> {
        auto t = m.to(&x, 1.f, 0.25);
        co_await t->completion().wait(sched);
        log.push_back("resumed at " + std::to_string(x));
    };
    Scope scope;
    spawn(scope, op());
    frames(m, 16);
    EXPECT_TRUE(log.empty());  // completion set inside update, continuation waits for the pump
    sched.pump(kDt, kDt);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "resumed at 1.000000");
}

TEST(Easing, EveryCurveStartsAtZeroAndEndsAtOne) {
    // Walks the enum by number, so Linear has to stay first and OutBounce last for a new curve to
    // be covered. The input of 2 checks the clamp.
    for (int e = int(Ease::Linear); e <= int(Ease::OutBounce); ++e) {
        EXPECT_NEAR(ease(Ease(e), 0.f), 0.f, 1e-5) << e;
        EXPECT_NEAR(ease(Ease(e), 1.f), 1.f, 1e-5) << e;
        EXPECT_NEAR(ease(Ease(e), 2.f), 1.f, 1e-5) << e;
    }
    EXPECT_GT(ease(Ease::OutBack, 0.7f), 1.f);  // overshoots
}

TEST(Sequence, FrameCrossingALoopBoundaryStillEndsThatLoop) {
    TweenManager m;
    float x = 0;
    std::vector<float> at_end;
    auto s = m.sequence();
    // The callback sits at the very end of the loop, so it runs only if that end is reached. Time
    // steps from 0.9 to 1.2, and go_to applies 1.0 of loop 0 before 0.2 of loop 1.
    s->append(m.to(&x, 1.f, 1.0)).append_callback([&] { at_end.push_back(x); }).loops(3);
    frames(m, 12, 0.3, 0.3);  // 3.6 s: boundaries at 1.0, 2.0 and 3.0 fall inside frames
    EXPECT_EQ(at_end, (std::vector<float>{1.f, 1.f, 1.f}));
    EXPECT_FALSE(s->active());
}
