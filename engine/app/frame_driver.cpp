#include "engine/app/frame_driver.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <thread>

#include "engine/async/scheduler.hpp"
#include "engine/tween/tween.hpp"

namespace engine::app {

FrameDriver::FrameDriver() : scheduler_(&async::Scheduler::main()) {}
FrameDriver::FrameDriver(async::Scheduler& scheduler, tween::TweenManager* tweens)
    : scheduler_(&scheduler), tweens_(tweens) {}

std::size_t FrameDriver::add_update(Hook h, std::string name) {
    const std::size_t id = next_id_++;
    updates_.push_back({id, std::move(name), std::move(h)});
    return id;
}

void FrameDriver::remove_update(std::size_t id) {
    // During step 3 the hook may be the one running: mark it, drop it when the step ends.
    for (auto& u : updates_)
        if (u.id == id) u.removed = true;
    if (!updating_) std::erase_if(updates_, [](const Update& u) { return u.removed; });
}

template <class F>
void FrameDriver::guarded(const char* what, unsigned& failures, F&& f) noexcept {
    // One failing hook must not stop the loop; a failure repeating every frame is logged
    // the first few times and then every 600th.
    try {
        f();
    } catch (const std::exception& e) {
        if (++failures <= 3 || failures % 600 == 0) spdlog::error("frame: {} failed: {}", what, e.what());
    } catch (...) {
        if (++failures <= 3 || failures % 600 == 0) spdlog::error("frame: {} failed: unknown exception", what);
    }
}

void FrameDriver::step(double dt) {
    clock_.tick(dt);
    if (platform_)
        guarded("platform events", platform_failures_, [&] {
            if (!platform_(clock_)) quit_ = true;
        });
    scheduler_->pump(clock_.delta(), clock_.real_delta());
    // Index loop: an update may add updates (they run this frame) or remove them (from now on).
    updating_ = true;
    for (std::size_t i = 0; i < updates_.size(); ++i) {
        Update& u = updates_[i];
        if (!u.removed) guarded(u.name.c_str(), u.failures, [&] { u.fn(clock_); });
    }
    updating_ = false;
    std::erase_if(updates_, [](const Update& u) { return u.removed; });
    if (tweens_) guarded("tweens", tween_failures_, [&] { tweens_->update(clock_.delta(), clock_.real_delta()); });
    if (present_) guarded("present", present_failures_, [&] { present_(clock_); });
}

void FrameDriver::run(double target_fps) {
    using clock = std::chrono::steady_clock;
    const auto frame = target_fps > 0 ? std::chrono::duration<double>(1.0 / target_fps) : std::chrono::duration<double>(0);
    auto last = clock::now();
    auto next = last;
    while (!quit_) {
        const auto now = clock::now();
        step(std::chrono::duration<double>(now - last).count());
        last = now;
        if (target_fps > 0) {
            next += std::chrono::duration_cast<clock::duration>(frame);
            const auto after = clock::now();
            if (next > after)
                std::this_thread::sleep_until(next);
            else if (after - next > std::chrono::duration_cast<clock::duration>(frame * 4))
                next = after;  // fell far behind: do not try to catch up with a burst of frames
        }
    }
}

}  // namespace engine::app
