/*
 * Turns one real frame duration into a real and a game delta and adds each to its running total.
 */
#include "engine/app/clock.hpp"

#include <algorithm>
#include <cmath>

namespace engine::app {

void Clock::tick(double real_dt) noexcept {
    // Negated so that NaN, which fails every comparison, also becomes 0.
    if (!(real_dt > 0) || !std::isfinite(real_dt)) real_dt = 0;
    real_dt_ = real_dt;
    game_dt_ = std::min(real_dt, max_dt_) * scale_;
    real_time_ += real_dt_;
    game_time_ += game_dt_;
    ++frame_;
}

}  // namespace engine::app
