#include "client/rooms/bedroom_systems.hpp"

#include <cmath>
#include <vector>

#include <spdlog/spdlog.h>

#include "client/pet/components.hpp"
#include "client/rooms/closet_components.hpp"
#include "client/server/nakama_connection.hpp"
#include "engine/async/scheduler.hpp"
#include "engine/net/reply.hpp"
#include "engine/scene/affine.hpp"
#include "engine/scene/object.hpp"
#include "engine/ui/layout.hpp"

namespace kivo::rooms {

using engine::ecs::Entity;
using engine::ecs::Exclude;
using engine::ecs::Include;
using engine::ecs::Systems;
using engine::ecs::World;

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

void show_bed(const BedComponent& bed, bool asleep) {
    const engine::scene::Sprite* picture = asleep ? bed.SleepSprite : bed.NonSleepSprite;
    if (bed.BedImage && bed.BedImage->image) bed.BedImage->image->sprite = picture;
    if (bed.BedImage && bed.BedImage->sprite_renderer) bed.BedImage->sprite_renderer->sprite = picture;
    if (bed.Kivo) bed.Kivo->set_active(!asleep);
}

namespace {
void show_all(World& w, bool asleep) {
    auto& beds = w.pool<BedComponent>();
    for (Entity e : w.filter<Include<BedComponent>>()) show_bed(beds.get(e), asleep);
}
}  // namespace

// A pet that went to sleep before a restart shows asleep, so the first touch wakes it.
void BedroomSleepStateSystem::init(Systems& s) {
    s_ = &s;
    on(engine::ecs::EventKind::Click, "OpenBedroom", &BedroomSleepStateSystem::OnOpenBedroom);
    on(engine::ecs::EventKind::Click, "OnMeditation", &BedroomSleepStateSystem::OnMeditation);
    engine::async::spawn(scope_, Read(&s), "BedroomSleepStateSystem: the sleeping state");
}

void BedroomSleepStateSystem::OnOpenBedroom() {
    engine::async::spawn(scope_, Read(s_), "BedroomSleepStateSystem: the sleeping state");
}

// Meditation ends sleep on the server; the bed follows at once (and is read again on entering).
void BedroomSleepStateSystem::OnMeditation() { show_all(s_->world(), false); }

engine::async::Task<void> BedroomSleepStateSystem::Read(Systems* s) {
    bool asleep = false;
    try {
        asleep = engine::net::read_bool(co_await s->shared<server::NakamaConnection>().Rpc("rpcGetSleepingState"));
    } catch (const std::exception& e) {
        spdlog::warn("BedroomSleepStateSystem: reading the sleeping state failed ({})", e.what());
        co_return;  // the bed stays as it is
    }
    spdlog::info("BedroomSleepStateSystem: asleep {}", asleep);
    show_all(s->world(), asleep);
}

}  // namespace kivo::rooms
