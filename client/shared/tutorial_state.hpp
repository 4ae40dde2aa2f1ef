#pragma once
// Whether the tutorial runs: its state entity exists. That entity carries pet::TutorialMarker
// and is no cafe plate (the tutorial's plate carries the marker too).
#include "client/pet/components.hpp"
#include "client/shared/cafe_components.hpp"
#include "engine/ecs/world.hpp"

namespace kivo::shared {

inline engine::ecs::Filter& tutorial_state(engine::ecs::World& w) {
    return w.filter<engine::ecs::Include<pet::TutorialMarker>, engine::ecs::Exclude<rooms::FoodComponent>>();
}
inline bool tutorial_running(engine::ecs::World& w) { return !tutorial_state(w).empty(); }

}  // namespace kivo::shared
