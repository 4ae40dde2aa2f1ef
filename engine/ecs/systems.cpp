/*
 * Drives the systems through init, run and destroy, each call wrapped by guarded() so that an
 * exception is logged and the loop goes on. run() works only between init() and destroy(), and the
 * two flags behind this are never reset.
 */
#include "engine/ecs/systems.hpp"

#include <spdlog/spdlog.h>

#include "engine/ecs/events.hpp"

namespace engine::ecs {

template <class F>
void Systems::guarded(std::size_t i, const char* step, F&& f) noexcept {
    try {
        f();
    } catch (const std::exception& e) {
        // A failing run repeats every frame: log the first few and then every 600th.
        const unsigned n = ++failures_[i];
        // Failures 1, 2, 3, 600 and 1200 are logged; the count covers all steps of one system
        // together.
        if (n <= 3 || n % 600 == 0)
            spdlog::error("{}.{} failed{}: {}", names_[i], step, n > 1 ? fmt::format(" ({} times)", n) : "", e.what());
    } catch (...) {
        const unsigned n = ++failures_[i];
        if (n <= 3 || n % 600 == 0) spdlog::error("{}.{} failed: unknown exception", names_[i], step);
    }
}

void Systems::init() {
    if (initialized_ || destroyed_) return;
    initialized_ = true;
    for (std::size_t i = 0; i < systems_.size(); ++i) guarded(i, "init", [&] { systems_[i]->init(*this); });
}

void Systems::run() {
    if (!initialized_ || destroyed_) return;
    for (std::size_t i = 0; i < systems_.size(); ++i) guarded(i, "run", [&] { systems_[i]->run(*this); });
    clear_widget_events(*world_);
}

void Systems::destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    // Without a prior init() the systems are deleted with no destroy step.
    if (initialized_)
        for (std::size_t i = systems_.size(); i-- > 0;) guarded(i, "destroy", [&] { systems_[i]->destroy(*this); });
    // Cleared after the loop, so every system still exists while the others' destroy steps run.
    systems_.clear();
}

}  // namespace engine::ecs
