/*
 * Checks the coroutine layer by starting small lambdas in a Scope, stepping a local Scheduler by
 * hand and comparing what they left in captured locals. Time comes in as pump arguments, so no
 * test waits on a real clock. A body runs inside spawn up to its first suspension, and what
 * follows runs inside pump. Each coroutine lambda is a named local, because its frame reaches the
 * captures through the closure object, and a temporary closure would be gone by the time pump
 * resumes the body.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/async/async.hpp"

using namespace engine::async;

namespace {

// Counts live frames: one Alive per coroutine frame tells whether a frame was destroyed.
struct Alive {
    // Borrowed: the counter has to outlive every frame that decrements it, so tests declare it
    // ahead of the scope.
    int* n;
    explicit Alive(int* c) : n(c) { ++*n; }
    ~Alive() { --*n; }
};

// Captures what spdlog's default logger writes.
struct LogCapture {
    std::ostringstream out;
    // Taken before the constructor body swaps the default logger, so the destructor can put the
    // earlier one back.
    std::shared_ptr<spdlog::logger> prev = spdlog::default_logger();
    LogCapture() {
        // The sink refers to `out` without owning it. The destructor body restores the old logger
        // before `out` is destroyed, so later log calls don't write to a dead stream.
        auto l = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_st>(out));
        spdlog::set_default_logger(l);
    }
    ~LogCapture() { spdlog::set_default_logger(prev); }
    std::string text() const { return out.str(); }
};

}  // namespace

TEST(Task, RunsEagerlyUpToFirstAwaitAndResumesOnlyInPump) {
    Scheduler s;
    std::vector<std::string> log;
    Completion<int> reply;
    auto op = [&]() -> Task<> {
        log.push_back("start");
        int v = co_await reply.wait(s);
        log.push_back("reply " + std::to_string(v));
        co_await delay(0.5, s);
        log.push_back("after delay");
    };
    Scope scope;
    spawn(scope, op(), "op");
    EXPECT_EQ(log, (std::vector<std::string>{"start"}));

    reply.set_value(7);  // the producer's call never runs the continuation
    EXPECT_EQ(log.size(), 1u);
    s.pump(0.016, 0.016);
    EXPECT_EQ(log.back(), "reply 7");

    // 0.4 of the 0.5 game seconds is too little; the 0.1 after it completes the wait.
    s.pump(0.4, 0.4);
    EXPECT_EQ(log.size(), 2u);
    s.pump(0.1, 0.1);
    EXPECT_EQ(log.back(), "after delay");
    EXPECT_TRUE(scope.empty());  // a finished operation leaves its scope
}

TEST(Task, SubTaskYieldsValueOrRethrows) {
    Scheduler s;
    auto child = [&](int x) -> Task<int> {
        co_await delay(0.1, s);
        if (x < 0) throw std::runtime_error("negative");
        co_return x * 2;
    };
    int got = 0;
    std::string error;
    auto parent = [&]() -> Task<> {
        got = co_await child(21);
        try {
            // The child throws in a later pump, yet the exception surfaces at this co_await, so an
            // ordinary try block catches it.
            co_await child(-1);
        } catch (const std::exception& e) {
            error = e.what();
        }
    };
    Scope scope;
    spawn(scope, parent());
    // The two 0.1 waits run one after the other, as the second child starts only once the first
    // has returned. The third pump is slack.
    for (int i = 0; i < 3; ++i) s.pump(0.1, 0.1);
    EXPECT_EQ(got, 42);
    EXPECT_EQ(error, "negative");
    EXPECT_TRUE(scope.empty());
}

TEST(Task, ImmediateResultsDoNotSuspend) {
    Completion<std::string> done;
    done.set_value("ok");
    auto quick = []() -> Task<int> { co_return 5; };
    std::string seen;
    auto op = [&]() -> Task<> {
        int v = co_await quick();
        seen = co_await done.wait() + std::to_string(v);
    };
    Scope scope;
    spawn(scope, op());
    // Nothing is pumped in this test, so a suspension at either co_await would leave `seen` empty
    // and the scope occupied.
    EXPECT_EQ(seen, "ok5");
    EXPECT_TRUE(scope.empty());
}

TEST(Delay, GameAndRealTimeAreSeparateClocks) {
    Scheduler s;
    std::vector<std::string> order;
    // `tag` is taken by value so that the frame owns a copy; a reference to the temporary string
    // would dangle after spawn returns.
    auto wait = [&](bool real, double secs, std::string tag) -> Task<> {
        if (real)
            co_await delay_real(secs, s);
        else
            co_await delay(secs, s);
        order.push_back(tag);
    };
    Scope scope;
    spawn(scope, wait(false, 1.0, "game 1.0"));
    spawn(scope, wait(false, 0.5, "game 0.5"));
    spawn(scope, wait(true, 1.0, "real 1.0"));
    spawn(scope, wait(false, -3, "game negative"));

    s.pump(0.0, 0.0);  // a paused game (time scale 0): only the zero wait ends
    EXPECT_EQ(order, (std::vector<std::string>{"game negative"}));
    s.pump(0.0, 1.0);
    EXPECT_EQ(order.back(), "real 1.0");
    // Both game waits fall due in this one pump and resume by due time, 0.5 before 1.0, although
    // the longer was spawned first.
    s.pump(1.0, 0.0);
    EXPECT_EQ(order, (std::vector<std::string>{"game negative", "real 1.0", "game 0.5", "game 1.0"}));
}

TEST(Delay, ZeroDelayStartedDuringPumpWaitsForNextPump) {
    Scheduler s;
    int ticks = 0;
    auto loop = [&]() -> Task<> {
        for (;;) {
            co_await next_frame(s);
            ++ticks;
        }
    };
    // Declared after the scheduler, so the endless loop's suspended frame is destroyed while the
    // scheduler still exists.
    Scope scope;
    spawn(scope, loop());
    // If a wait started during a pump could also end in it, the loop would keep this call from
    // returning.
    for (int i = 0; i < 5; ++i) s.pump(0.016, 0.016);
    EXPECT_EQ(ticks, 5);
}

// Destroying the scope must destroy every suspended frame, nested ones included, and
// nothing of them may run afterwards (ASan checks the rest).
TEST(Scope, DestroysOperationsSuspendedOnDelayCompletionAndSubTask) {
    Scheduler s;
    int frames = 0;
    int continued = 0;
    Completion<int> pending;
    auto on_delay = [&]() -> Task<> {
        Alive a(&frames);
        co_await delay(1.0, s);
        ++continued;
    };
    auto on_completion = [&]() -> Task<> {
        Alive a(&frames);
        co_await pending.wait(s);
        ++continued;
    };
    auto leaf = [&]() -> Task<int> {
        Alive a(&frames);
        co_await delay_real(1.0, s);
        ++continued;
        co_return 1;
    };
    auto on_sub_task = [&]() -> Task<> {
        Alive a(&frames);
        co_await leaf();
        ++continued;
    };
    {
        Scope scope;
        spawn(scope, on_delay());
        spawn(scope, on_completion());
        spawn(scope, on_sub_task());
        EXPECT_EQ(scope.size(), 3u);
        // Four frames for three operations: leaf's frame belongs to the awaiting on_sub_task and
        // is no entry of the scope.
        EXPECT_EQ(frames, 4);
        // The two delays; the wait on the unset completion is not counted.
        EXPECT_EQ(s.pending(), 2u);
    }
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(s.pending(), 0u);
    pending.set_value(1);  // the producer outlives its waiter
    // Passes the 1.0 deadline on both clocks, so a timer left behind would show in `continued`.
    s.pump(2.0, 2.0);
    EXPECT_EQ(continued, 0);
}

TEST(Scope, CompletionSetBeforeClearDoesNotResume) {
    Scheduler s;
    int continued = 0;
    Completion<> c;
    auto op = [&]() -> Task<> {
        co_await c.wait(s);
        ++continued;
    };
    Scope scope;
    spawn(scope, op());
    c.set_value();  // queued for the next pump...
    scope.clear();  // ...but the operation is gone first
    // The queued resumption has to be dropped with the operation, or this pump would resume a
    // destroyed frame.
    s.pump(0.016, 0.016);
    EXPECT_EQ(continued, 0);
    EXPECT_EQ(s.pending(), 0u);
}

TEST(Scope, ClearedFromInsideItsOwnOperation) {
    // A continuation that tears down the scene (and its scope) while running.
    Scheduler s;
    int frames = 0;
    int after = 0;
    auto scope = std::make_unique<Scope>();
    auto other = [&]() -> Task<> {
        Alive a(&frames);
        co_await delay(0.1, s);
        ++after;
    };
    auto teardown = [&]() -> Task<> {
        Alive a(&frames);
        co_await delay(0.1, s);
        scope.reset();
        ++after;  // the current resumption finishes; nothing else runs
        co_await delay(0.1, s);
        ++after;
    };
    // Spawned first so that it resumes first: both waits are due in the same pump, and `other`
    // must be dropped although its time has come.
    spawn(*scope, teardown());
    spawn(*scope, other());
    s.pump(0.1, 0.1);
    EXPECT_EQ(after, 1);
    // Includes the frame of teardown itself, which was still running when it destroyed the scope.
    EXPECT_EQ(frames, 0);
    s.pump(1, 1);
    EXPECT_EQ(after, 1);
}

TEST(Spawn, FailureIsLoggedWithNameAndOthersGoOn) {
    LogCapture logs;
    Scheduler s;
    int ticks = 0;
    auto failing_now = []() -> Task<> {
        throw std::runtime_error("bad start");
        // Unreachable, but it makes the lambda a coroutine. Without it the throw would leave the
        // call itself, before spawn had a task to watch.
        co_return;
    };
    auto failing_later = [&]() -> Task<> {
        co_await delay(0.1, s);
        throw std::runtime_error("reply was not a number");
    };
    auto steady = [&]() -> Task<> {
        for (int i = 0; i < 3; ++i) {
            co_await delay(0.1, s);
            ++ticks;
        }
    };
    Scope scope;
    spawn(scope, failing_now(), "Starter");
    spawn(scope, failing_later(), "UpdateStateSystem.read");
    spawn(scope, steady(), "steady");
    for (int i = 0; i < 3; ++i) s.pump(0.1, 0.1);
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(scope.empty());
    const std::string text = logs.text();
    EXPECT_NE(text.find("Starter failed: bad start"), std::string::npos) << text;
    EXPECT_NE(text.find("UpdateStateSystem.read failed: reply was not a number"), std::string::npos) << text;
}

TEST(Completion, SingleShotAndSharedByWaiters) {
    Scheduler s;
    Completion<std::string> c;
    std::vector<std::string> got;
    auto waiter = [&]() -> Task<> { got.push_back(co_await c.wait(s)); };
    Scope scope;
    spawn(scope, waiter());
    spawn(scope, waiter());
    EXPECT_TRUE(c.set_value("first"));
    EXPECT_FALSE(c.set_value("second"));
    EXPECT_FALSE(c.set_exception(std::make_exception_ptr(std::runtime_error("late"))));
    s.pump(0, 0);
    // Reading the result does not consume it: both waiters get the first value, and the rejected
    // later calls changed nothing.
    EXPECT_EQ(got, (std::vector<std::string>{"first", "first"}));
}

TEST(Completion, ExceptionReachesTheWaiter) {
    Scheduler s;
    Completion<int> c;
    std::string error;
    auto op = [&]() -> Task<> {
        try {
            co_await c.wait(s);
        } catch (const std::exception& e) {
            error = e.what();
        }
    };
    Scope scope;
    spawn(scope, op());
    c.set_exception(std::make_exception_ptr(std::runtime_error("timeout")));
    // Setting an exception only queues the waiter, as with a value; the rethrow happens inside
    // pump.
    EXPECT_TRUE(error.empty());
    s.pump(0, 0);
    EXPECT_EQ(error, "timeout");
}
