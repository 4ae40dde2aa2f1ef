#pragma once
// Frame time: game delta = frame delta x time scale; real time is the unscaled wall clock.
#include <cstdint>

namespace engine::app {

class Clock {
public:
    // One frame of real_dt seconds. A long stall (a breakpoint, a suspended app) would make
    // a huge game step, so the game delta is capped at max_delta(); real time is not.
    void tick(double real_dt) noexcept;

    double delta() const noexcept { return game_dt_; }        // game time of this frame
    double real_delta() const noexcept { return real_dt_; }   // wall-clock time of this frame
    double time() const noexcept { return game_time_; }       // game time since start
    double real_time() const noexcept { return real_time_; }  // wall-clock time since start
    std::uint64_t frame() const noexcept { return frame_; }

    double time_scale() const noexcept { return scale_; }
    void set_time_scale(double s) noexcept { scale_ = s > 0 ? s : 0; }  // 0 pauses game time
    double max_delta() const noexcept { return max_dt_; }
    void set_max_delta(double s) noexcept { max_dt_ = s > 0 ? s : 1.0 / 3; }

private:
    double scale_ = 1;
    double max_dt_ = 1.0 / 3;
    double game_dt_ = 0, real_dt_ = 0;
    double game_time_ = 0, real_time_ = 0;
    std::uint64_t frame_ = 0;
};

}  // namespace engine::app
