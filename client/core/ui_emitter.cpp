/*
 * Turns a toolkit widget event into an event entity of the connected world; Click and Press keep
 * their kind, and whatever other kind arrives is passed on as Release.
 */
#include "client/core/ui_emitter.hpp"

#include "engine/ecs/events.hpp"

namespace kivo::core {

bool UiEmitter::emit(const engine::ui::WidgetEvent& e) {
    if (!world_) return false;
    engine::ecs::EventKind k = e.kind == engine::ui::EventKind::Click   ? engine::ecs::EventKind::Click
                     : e.kind == engine::ui::EventKind::Press ? engine::ecs::EventKind::Press
                                                      : engine::ecs::EventKind::Release;
    engine::ecs::emit_widget_event(*world_, k, e.widget, e.sender, e.position, e.pointer_id);
    return true;
}

}  // namespace kivo::core
