#include "client/core/ui_emitter.hpp"

#include "engine/ecs/events.hpp"

namespace kivo::core {

bool UiEmitter::emit(const ui::WidgetEvent& e) {
    if (!world_) return false;
    ecs::EventKind k = e.kind == ui::EventKind::Click   ? ecs::EventKind::Click
                     : e.kind == ui::EventKind::Press ? ecs::EventKind::Press
                                                      : ecs::EventKind::Release;
    ecs::emit_widget_event(*world_, k, e.widget, e.sender, e.position, e.pointer_id);
    return true;
}

}  // namespace kivo::core
