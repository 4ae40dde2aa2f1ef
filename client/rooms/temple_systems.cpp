#include "client/rooms/temple_systems.hpp"

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "client/pet/components.hpp"
#include "client/rooms/closet_components.hpp"
#include "client/server/nakama_connection.hpp"
#include "engine/async/scheduler.hpp"
#include "engine/net/reply.hpp"
#include "engine/platform/time_format.hpp"
#include "engine/scene/affine.hpp"
#include "engine/scene/object.hpp"
#include "engine/ui/layout.hpp"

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
        const float fill = bar && bar->image ? bar->image->fill_amount : 1.0f;
        _currentTime = meditation_seconds(fill);
    }
    if (old == 0 && _currentTime > 0) engine::async::spawn(scope_, TimerUpdater(), "TempleInputSystem: TimerUpdater");
}

engine::async::Task<void> TempleInputSystem::TimerUpdater() {
    spdlog::info("TimerUpdater {}", _currentTime);
    World& w = s_->world();
    do {
        const int t = _currentTime;
        _currentTime = t - 1;
        const std::string shown = engine::platform::format_short_time_of_day(std::chrono::seconds(t - 1));
        for (Entity e : w.filter<Include<MedetationComponent>>())
            if (engine::scene::Object* o = w.pool<MedetationComponent>().get(e).TimerDisplay; o && o->text) o->text->content = shown;
        co_await engine::async::delay(1.0);
    } while (_currentTime > 0);
}

// ---------------------------------------------------------------- bedroom

namespace {
// A touch area of a room: a world object's collider is tested in world units; one on a UI
// object is tested where the screen shows it, so it stays on its picture at any aspect.
bool touched(const engine::scene::Object* c, engine::Vec3 world, const engine::ui::Layout* layout) {
    if (!c || !c->collider || !c->collider->enabled || !c->active_in_hierarchy()) return false;
    if (!c->is_ui() || !layout) return c->overlap_point({world.x, world.y});
    engine::scene::Affine inv;
    if (!c->layout.to_screen.invert(inv)) return false;
    const auto [lo, hi] = c->local_rect();  // the collider sits on the rectangle's centre
    const engine::Vec2 p = inv.apply(layout->world_to_screen(world)) - (lo + hi) * 0.5f - c->collider->offset;
    return std::fabs(p.x) <= c->collider->size.x * 0.5f && std::fabs(p.y) <= c->collider->size.y * 0.5f;
}
}  // namespace

void BedroomTouchHandlerRunSystem::run(Systems& s) {
    World& w = s.world();
    auto& touches = w.filter<Include<pet::PlayerInputTouchComponent>>();
    if (touches.empty()) return;
    engine::Vec3 at{};
    for (Entity e : touches) at = w.pool<pet::PlayerInputTouchComponent>().get(e).TouchPointer;
    const auto* layout = s.find_shared<engine::ui::Layout>();
    auto hit = [&](const std::vector<engine::scene::Object*>& colliders) {
        for (const engine::scene::Object* c : colliders)  // a hidden room's touch areas don't answer
            if (touched(c, at, layout)) return true;
        return false;
    };
    std::vector<Entity> closets;
    for (Entity e : w.filter<Include<ClosetComponent>, Exclude<ClosetOpenedComponent>>()) closets.push_back(e);
    for (Entity e : closets) {
        const ClosetComponent& c = w.pool<ClosetComponent>().get(e);
        if (!hit(c.Colliders)) continue;
        w.pool<ClosetOpenedComponent>().add(e);
        if (c.ClosetUi) c.ClosetUi->set_active(true);
    }
    // While the closet panel is open it covers the room: the bed is out of reach.
    if (!w.filter<Include<ClosetOpenedComponent>>().empty()) return;
    for (Entity e : w.filter<Include<BedComponent>, Exclude<ClosetOpenedComponent>>()) {
        const BedComponent& bed = w.pool<BedComponent>().get(e);
        for (const engine::scene::Object* c : bed.BedColliders)
            if (touched(c, at, layout))
                engine::async::spawn(scope_, ChangeSleep(&s, bed), "BedroomTouchHandlerRunSystem: ChangeSleep");
    }
}

engine::async::Task<void> BedroomTouchHandlerRunSystem::ChangeSleep(Systems* s, BedComponent bed) {
    const bool asleep = engine::net::read_bool(co_await s->shared<server::NakamaConnection>().Rpc("rpcSetSleepingState"));
    spdlog::info("ChangeSleep {}", asleep);
    const engine::scene::Sprite* picture = asleep ? bed.SleepSprite : bed.NonSleepSprite;
    if (bed.BedImage && bed.BedImage->image) bed.BedImage->image->sprite = picture;
    if (bed.BedImage && bed.BedImage->sprite_renderer) bed.BedImage->sprite_renderer->sprite = picture;
    if (bed.Kivo) bed.Kivo->set_active(!asleep);
}

}  // namespace kivo::rooms
