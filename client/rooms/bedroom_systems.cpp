#include "client/rooms/bedroom_systems.hpp"

#include <spdlog/spdlog.h>

#include "client/server/nakama_connection.hpp"
#include "engine/net/reply.hpp"
#include "engine/scene/object.hpp"

namespace kivo::rooms {

using engine::ecs::Entity;
using engine::ecs::Include;
using engine::ecs::Systems;
using engine::ecs::World;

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
