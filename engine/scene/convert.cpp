/*
 * Turns a scene's conversion lists into entities; since Scene::for_each_conversion hands out a
 * list just once, a second call covers only the lists added after the first.
 */
#include "engine/scene/convert.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

namespace engine::scene {

std::vector<std::pair<Object*, ecs::Entity>> convert(Scene& scene, ecs::World& world,
                                                     const ecs::ConverterRegistry& registry) {
    std::vector<std::pair<Object*, ecs::Entity>> out;
    scene.for_each_conversion([&](Object& o, std::span<const ConvertEntry> entries, const RefResolver& refs) {
        ecs::Entity e = world.new_entity();
        for (auto& entry : entries) {
            try {
                registry.convert(entry.converter, world, e, *entry.values, refs);
            } catch (const std::exception& ex) {
                spdlog::error("scene {}: {}: converter {}: {}", scene.name(), o.path(), entry.converter, ex.what());
            }
        }
        // A converter may itself have deleted e, so alive() is asked before the components are
        // counted and again before e is reported to the caller.
        if (world.alive(e) && world.component_count(e) == 0) world.del_entity(e);  // nothing converted
        if (world.alive(e)) out.emplace_back(&o, e);
    });
    return out;
}

std::size_t Scene::convert(ecs::World& world, const ecs::ConverterRegistry& registry) {
    return engine::scene::convert(*this, world, registry).size();
}

}  // namespace engine::scene
