/*
 * Turns widget input into short-lived entities and hands them to registered handlers.
 * emit_widget_event() interns the widget name and builds the entity; UiHandlers::deliver() later
 * walks these entities and calls the handlers whose kind and name id match; clear_widget_events()
 * deletes them. Both sides intern through one table, so matching compares ids instead of text. The
 * table has no lock, so interning needs one thread at a time.
 */
#include "engine/ecs/events.hpp"

#include <spdlog/spdlog.h>

#include <deque>
#include <string>
#include <unordered_map>

namespace engine::ecs {

const char* to_string(EventKind k) noexcept {
    switch (k) {
        case EventKind::Click: return "click";
        case EventKind::Press: return "press";
        case EventKind::Release: return "release";
    }
    return "?";
}

namespace {
// The keys of `ids` view the strings in `texts`, so a stored text must not be changed or removed.
struct Names {
    std::deque<std::string> texts;  // deque: stored strings never move
    std::unordered_map<std::string_view, NameId> ids;
};
Names& names() {
    static Names n;
    return n;
}
}  // namespace

NameId intern_name(std::string_view text) {
    Names& n = names();
    if (auto it = n.ids.find(text); it != n.ids.end()) return it->second;
    // The id is the index the text is about to get: 0 for the first name, 1 for the next.
    // name_text() relies on it.
    const NameId id = NameId(n.texts.size());
    n.texts.emplace_back(text);
    // The key views the stored copy, because the caller's buffer may be gone after this call.
    n.ids.emplace(std::string_view(n.texts.back()), id);
    return id;
}

// An id that was never handed out gives an empty view.
std::string_view name_text(NameId id) noexcept {
    Names& n = names();
    return id < n.texts.size() ? std::string_view(n.texts[id]) : std::string_view();
}

Entity emit_widget_event(World& world, EventKind kind, std::string_view widget, engine::scene::Object* sender,
                         engine::Vec2 pos, int pointer_id) {
    const NameId id = intern_name(widget);
    const Entity e = world.new_entity();
    world.pool<WidgetEvent>().add(e).kind = kind;
    world.pool<WidgetName>().add(e) = {name_text(id), id};
    world.pool<Sender>().add(e).value = sender;
    world.pool<Position>().add(e).value = pos;
    switch (kind) {
        // A click gets no PointerId, so its pointer_id argument is dropped and handlers see 0.
        case EventKind::Click: world.pool<ClickEvent>().add(e); break;
        case EventKind::Press:
            world.pool<PressEvent>().add(e);
            world.pool<PointerId>().add(e).value = pointer_id;
            break;
        case EventKind::Release:
            world.pool<ReleaseEvent>().add(e);
            world.pool<PointerId>().add(e).value = pointer_id;
            break;
    }
    return e;
}

void clear_widget_events(World& world) {
    for (Entity e : world.filter<Include<WidgetEvent>>()) world.del_entity(e);
}

void UiHandlers::on(EventKind kind, std::string_view widget, Handler h) {
    entries_.push_back({kind, intern_name(widget), std::move(h)});
}

void UiHandlers::deliver(World& world) {
    if (entries_.empty()) return;
    auto& events = world.filter<Include<WidgetEvent, WidgetName>>();
    if (events.empty()) return;
    auto& kinds = world.pool<WidgetEvent>();
    auto& names = world.pool<WidgetName>();
    auto& senders = world.pool<Sender>();
    auto& positions = world.pool<Position>();
    auto& pointers = world.pool<PointerId>();
    // Membership is fixed while the loop runs, so an event emitted by a handler is not delivered
    // in this pass.
    for (Entity e : events) {
        UiEvent ev;
        ev.entity = e;
        ev.kind = kinds.get(e).kind;
        const WidgetName& n = names.get(e);
        ev.widget = n.value;
        // The filter guarantees only WidgetEvent and WidgetName; the other components are
        // optional, and a missing one leaves the default in `ev`.
        if (auto* s = senders.find(e)) ev.sender = s->value;
        if (auto* p = positions.find(e)) ev.position = p->value;
        if (auto* p = pointers.find(e)) ev.pointer_id = p->value;
        // The loop holds iterators into entries_, so a handler must not call on(): push_back may
        // reallocate the vector.
        for (const Entry& h : entries_) {
            if (h.kind != ev.kind || h.name != n.id) continue;
            // One failing handler must not swallow the other events of the frame.
            try {
                h.fn(ev);
            } catch (const std::exception& ex) {
                spdlog::error("{} handler for '{}' failed: {}", to_string(ev.kind), ev.widget, ex.what());
            } catch (...) {
                spdlog::error("{} handler for '{}' failed: unknown exception", to_string(ev.kind), ev.widget);
            }
        }
    }
}

}  // namespace engine::ecs
