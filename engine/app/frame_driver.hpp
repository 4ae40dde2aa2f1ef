#pragma once
// The frame, in order:
//   1. platform events (pointer -> widget events, keys, text)
//   2. scheduler pump: continuations of replies, delays and tween completions
//   3. updates: the schedules / update hooks, in registration order
//   4. tweens by game time (unscaled ones by real time)
//   5. present: lay out, render, mix audio
// step(dt) runs one frame headless with a fixed delta; run() loops on the wall clock.
#include <cstddef>
#include <functional>
#include <string>
#include <deque>

#include "engine/app/clock.hpp"

namespace engine::async {
class Scheduler;
}
namespace engine::tween {
class TweenManager;
}

namespace engine::app {

class FrameDriver {
public:
    using Hook = std::function<void(const Clock&)>;
    // Step 1; returning false asks the loop to quit (window closed).
    using PlatformHook = std::function<bool(const Clock&)>;

    // Defaults: the thread's main scheduler and no tween manager.
    FrameDriver();
    FrameDriver(async::Scheduler& scheduler, tween::TweenManager* tweens);
    FrameDriver(const FrameDriver&) = delete;
    FrameDriver& operator=(const FrameDriver&) = delete;

    void set_platform(PlatformHook h) { platform_ = std::move(h); }
    void set_tweens(tween::TweenManager* t) noexcept { tweens_ = t; }
    // Step 3 hooks run in the order added; the returned id removes one.
    std::size_t add_update(Hook h, std::string name = "update");
    void remove_update(std::size_t id);
    void set_present(Hook h) { present_ = std::move(h); }

    // One frame of dt seconds (real and, scaled, game).
    void step(double dt);
    // Loops on the steady clock until quit() or the platform hook says so. target_fps 0:
    // no pacing (the renderer's vsync paces).
    void run(double target_fps = 60);
    void quit() noexcept { quit_ = true; }
    bool quitting() const noexcept { return quit_; }

    Clock& clock() noexcept { return clock_; }
    const Clock& clock() const noexcept { return clock_; }
    async::Scheduler& scheduler() noexcept { return *scheduler_; }

private:
    struct Update {
        std::size_t id;
        std::string name;
        Hook fn;
        unsigned failures = 0;
        bool removed = false;
    };
    template <class F>
    void guarded(const char* what, unsigned& failures, F&& f) noexcept;

    Clock clock_;
    async::Scheduler* scheduler_;
    tween::TweenManager* tweens_ = nullptr;
    PlatformHook platform_;
    // A deque: an update that adds another while it runs must not move itself.
    std::deque<Update> updates_;
    Hook present_;
    std::size_t next_id_ = 1;
    unsigned platform_failures_ = 0, tween_failures_ = 0, present_failures_ = 0;
    bool quit_ = false;
    bool updating_ = false;
};

}  // namespace engine::app
