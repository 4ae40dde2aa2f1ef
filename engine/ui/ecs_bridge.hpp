#pragma once
// Widget events into the entity world: each event becomes an event entity of `world`
// (engine::ecs::emit_widget_event), which the UI handler systems consume in the frame's run.
#include "engine/ecs/world.hpp"
#include "engine/ui/event_system.hpp"

namespace engine::ui {

WidgetSink widget_events_to(ecs::World& world);

}  // namespace engine::ui
