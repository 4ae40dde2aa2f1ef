/*
 * Turns two clicks in the temple into a server call that sets the meditation state, and counts the
 * meditation time down on screen. Each click spawns SetMeditation, which awaits the server, then
 * sizes the countdown from the sleep bar and starts TimerUpdater if none is counting. The two
 * coroutines share _currentTime, so a new length set while the loop runs is taken up at its next
 * tick.
 */
#include "client/rooms/temple_systems.hpp"

#include <chrono>
#include <cmath>
#include <string>

#include <spdlog/spdlog.h>

#include "client/pet/components.hpp"
#include "client/rooms/temple_components.hpp"
#include "client/server/nakama_connection.hpp"
#include "engine/async/scheduler.hpp"
#include "engine/net/reply.hpp"
#include "engine/platform/time_format.hpp"
#include "engine/scene/object.hpp"

namespace kivo::rooms {

using engine::ecs::Entity;
using engine::ecs::Exclude;
using engine::ecs::Include;
using engine::ecs::Systems;
using engine::ecs::World;

int meditation_seconds(float sleep_fill) {
    // Rounded to 4 places first: a float fill like 0.3f (0.30000001) still misses 70 whole percents.
    const double missing = std::round((1.0 - static_cast<double>(sleep_fill)) * 100.0 * 1e4) / 1e4;
    // Cut to whole percents before the multiply: a fill of 0.255 misses 74.5, which counts as 74
    // and gives 8880 seconds.
    return static_cast<int>(std::trunc(missing)) * 120;
}

// ---------------------------------------------------------------- 50 TempleInputSystem

void TempleInputSystem::init(Systems& s) {
    s_ = &s;
    on(engine::ecs::EventKind::Click, "OnMeditation", &TempleInputSystem::OnMeditation);
    on(engine::ecs::EventKind::Click, "OffMeditation", &TempleInputSystem::OffMeditation);
}

void TempleInputSystem::OnMeditation() { engine::async::spawn(scope_, SetMeditation(true), "TempleInputSystem: SetMeditation"); }
void TempleInputSystem::OffMeditation() { engine::async::spawn(scope_, SetMeditation(false), "TempleInputSystem: SetMeditation"); }

engine::async::Task<void> TempleInputSystem::SetMeditation(bool value) {
    (void)co_await s_->shared<server::NakamaConnection>().Rpc("rpcSetMeditatingState", value ? "True" : "False");
    const int old = _currentTime;
    spdlog::info("SetMeditation {}", _currentTime);
    if (!value) co_return;
    World& w = s_->world();
    auto& displays = w.pool<pet::DisplayStateKivoComponent>();
    for (Entity e : w.filter<Include<pet::DisplayStateKivoComponent>>()) {
        const engine::scene::Object* bar = displays.get(e).Sleep;
        // A missing bar or image counts as full, which gives 0 seconds and so no new countdown.
        const float fill = bar && bar->image ? bar->image->fill_amount : 1.0f;
        _currentTime = meditation_seconds(fill);
    }
    // A nonzero old means a loop is still counting; a second one would take two seconds off per
    // second.
    if (old == 0 && _currentTime > 0) engine::async::spawn(scope_, TimerUpdater(), "TempleInputSystem: TimerUpdater");
}

engine::async::Task<void> TempleInputSystem::TimerUpdater() {
    spdlog::info("TimerUpdater {}", _currentTime);
    World& w = s_->world();
    do {
        // The first write comes before the first wait, so a length of 120 shows as 119 seconds at
        // once.
        const int t = _currentTime;
        _currentTime = t - 1;
        const std::string shown = engine::platform::format_short_time_of_day(std::chrono::seconds(t - 1));
        for (Entity e : w.filter<Include<MedetationComponent>>())
            if (engine::scene::Object* o = w.pool<MedetationComponent>().get(e).TimerDisplay; o && o->text) o->text->content = shown;
        co_await engine::async::delay(1.0);
    } while (_currentTime > 0);
}

}  // namespace kivo::rooms
