#include "client/rooms/temple_systems.hpp"

#include <algorithm>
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
    return static_cast<int>(std::trunc(missing)) * 120;
}

// ---------------------------------------------------------------- 50 TempleInputSystem

void TempleInputSystem::init(Systems& s) {
    s_ = &s;
    on(engine::ecs::EventKind::Click, "OnMeditation", &TempleInputSystem::OnMeditation);
    on(engine::ecs::EventKind::Click, "OffMeditation", &TempleInputSystem::OffMeditation);
    engine::async::spawn(scope_, ResumeMeditation(), "TempleInputSystem: meditation reading");
}

void TempleInputSystem::OnMeditation() { engine::async::spawn(scope_, SetMeditation(true), "TempleInputSystem: SetMeditation"); }
void TempleInputSystem::OffMeditation() { engine::async::spawn(scope_, SetMeditation(false), "TempleInputSystem: SetMeditation"); }

void TempleInputSystem::Show(int seconds) {
    World& w = s_->world();
    const std::string shown = engine::platform::format_countdown(std::chrono::seconds(seconds));
    for (Entity e : w.filter<Include<MedetationComponent>>())
        if (engine::scene::Object* o = w.pool<MedetationComponent>().get(e).TimerDisplay; o && o->text) o->text->content = shown;
}

// One countdown at a time: a press while one runs moves its end. It counts to an end time, so
// frames that resume a second late never add up.
void TempleInputSystem::StartCountdown(int seconds) {
    ends_ = engine::async::Scheduler::main().game_time() + seconds;
    _currentTime = std::max(0, seconds - 1);
    Show(_currentTime);
    if (seconds > 0 && !counting_) {
        counting_ = true;
        engine::async::spawn(scope_, TimerUpdater(), "TempleInputSystem: TimerUpdater");
    }
}

engine::async::Task<void> TempleInputSystem::SetMeditation(bool value) {
    (void)co_await s_->shared<server::NakamaConnection>().Rpc("rpcSetMeditatingState", value ? "True" : "False");
    spdlog::info("SetMeditation {}", _currentTime);
    if (!value) {
        // The server has ended the meditation: so does the countdown.
        ends_ = engine::async::Scheduler::main().game_time();
        _currentTime = 0;
        Show(0);
        co_return;
    }
    World& w = s_->world();
    int seconds = _currentTime;
    auto& displays = w.pool<pet::DisplayStateKivoComponent>();
    for (Entity e : w.filter<Include<pet::DisplayStateKivoComponent>>()) {
        const engine::scene::Object* bar = displays.get(e).Sleep;
        const float fill = bar && bar->image ? bar->image->fill_amount : 1.0f;
        seconds = meditation_seconds(fill);
    }
    StartCountdown(seconds);
}

// After a sign-in the server knows what is left of a meditation started before.
engine::async::Task<void> TempleInputSystem::ResumeMeditation() {
    auto v = engine::net::ReplyValue::parse(co_await s_->shared<server::NakamaConnection>().Rpc("rpcGetMeditation"));
    const int left = static_cast<int>(v["SecondsLeft"].as_int());
    spdlog::info("TempleInputSystem: {} s of meditation left", left);
    if (left > 0 && !counting_) StartCountdown(left);
}

engine::async::Task<void> TempleInputSystem::TimerUpdater() {
    spdlog::info("TimerUpdater {}", _currentTime + 1);
    struct Done {
        bool* flag;
        ~Done() { *flag = false; }
    } done{&counting_};
    auto& clock = engine::async::Scheduler::main();
    for (;;) {
        // t seconds left show as t - 1, as the countdown has always read (120 s: "01:59").
        const double left = ends_ - clock.game_time();
        _currentTime = std::max(0, static_cast<int>(std::ceil(left - 1e-6)) - 1);
        Show(_currentTime);
        if (_currentTime <= 0) co_return;
        co_await engine::async::delay(left - _currentTime);
    }
}

}  // namespace kivo::rooms
