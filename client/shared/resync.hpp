#pragma once
// What Memory and Training share to re-read the server's state: the game's manager entity, its
// sync record (whose Epoch drops replies to calls begun before a rebuild) and the resync request.
#include "engine/ecs/world.hpp"

namespace kivo::shared {

template <class Manager>
engine::ecs::Entity manager_of(engine::ecs::World& w) {
    auto& f = w.filter<engine::ecs::Include<Manager>>();
    return f.empty() ? engine::ecs::Entity{} : f.first();
}

// The manager's sync record, made on first use; nullptr while the game has no manager.
template <class Manager, class Sync>
Sync* sync_of(engine::ecs::World& w) {
    const engine::ecs::Entity m = manager_of<Manager>(w);
    if (m.null()) return nullptr;
    auto& pool = w.pool<Sync>();
    return pool.has(m) ? &pool.get(m) : &pool.add(m);
}

template <class Manager, class Sync>
int epoch(engine::ecs::World& w) {
    const Sync* sy = sync_of<Manager, Sync>(w);
    return sy ? sy->Epoch : 0;
}

// Marks the manager once; the game's resync system reads the server's state then.
template <class Manager, class Marker>
void request_resync(engine::ecs::World& w) {
    const engine::ecs::Entity m = manager_of<Manager>(w);
    if (!m.null() && !w.pool<Marker>().has(m)) w.pool<Marker>().add(m);
}

}  // namespace kivo::shared
