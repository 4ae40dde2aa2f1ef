/*
 * Translates each UI widget event into an event entity. The returned sink holds a reference to the
 * world, so the world must outlive it.
 */
#include "engine/ui/ecs_bridge.hpp"

#include "engine/ecs/events.hpp"

namespace engine::ui {

WidgetSink widget_events_to(ecs::World& world) {
    return [&world](const WidgetEvent& ev) {
        ecs::EventKind k = ev.kind == EventKind::Click   ? ecs::EventKind::Click
                         : ev.kind == EventKind::Press ? ecs::EventKind::Press
                                                       : ecs::EventKind::Release;
        ecs::emit_widget_event(world, k, ev.widget, ev.sender, ev.position, ev.pointer_id);
    };
}

}  // namespace engine::ui
