#pragma once
// Scene conversion into the entity world: every object with a "convert" list (active or not)
// becomes one entity; each listed converter adds its component from the authored values, with
// {"ref": path} values resolved through the RefResolver it is handed.
#include <utility>
#include <vector>

#include "engine/ecs/converter.hpp"
#include "engine/ecs/world.hpp"
#include "engine/scene/scene.hpp"

namespace engine::scene {

// The objects converted and their entities, in scene order. An unknown converter name or a
// converter that throws is logged ("scene S: Path: converter X: ...") and the rest go on.
std::vector<std::pair<Object*, ecs::Entity>> convert(Scene& scene, ecs::World& world,
                                                     const ecs::ConverterRegistry& registry);

}  // namespace engine::scene
