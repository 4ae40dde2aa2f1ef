#pragma once
// Widget events as entities of the world: the UI bridge emits one entity per click, press
// or release of a named widget; UI handler systems receive them at their place in the
// schedule; Systems::run() deletes them all after the last system.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "engine/core/types.hpp"
#include "engine/ecs/systems.hpp"
#include "engine/ecs/world.hpp"

namespace engine::scene {
class Object;
}

namespace engine::ecs {

enum class EventKind : std::uint8_t { Click, Press, Release };
const char* to_string(EventKind k) noexcept;

// Widget names are interned once, process-wide; the text stays valid for the process's
// life, so events carry it without allocating.
using NameId = std::uint32_t;
NameId intern_name(std::string_view text);
std::string_view name_text(NameId id) noexcept;

// Components of an event entity. PointerId is present on press and release.
struct WidgetEvent {
    EventKind kind = EventKind::Click;
};
struct WidgetName {
    std::string_view value;
    NameId id = 0;
};
struct Sender {
    engine::scene::Object* value = nullptr;
};
struct Position {
    engine::Vec2 value;
};
struct PointerId {
    int value = 0;
};
// Kind markers, for systems that filter events themselves.
struct ClickEvent {};
struct PressEvent {};
struct ReleaseEvent {};

Entity emit_widget_event(World& world, EventKind kind, std::string_view widget, engine::scene::Object* sender,
                         engine::Vec2 pos, int pointer_id = 0);
// Deletes every widget event of the world (Systems::run() calls it after the last system).
void clear_widget_events(World& world);

// What a handler receives: a copy of the event's fields.
struct UiEvent {
    Entity entity;
    EventKind kind = EventKind::Click;
    std::string_view widget;
    engine::scene::Object* sender = nullptr;
    engine::Vec2 position;
    int pointer_id = 0;
};

// A table of handlers by (kind, widget name). deliver() calls each matching handler once
// per event, in event order.
class UiHandlers {
public:
    using Handler = std::function<void(const UiEvent&)>;
    void on(EventKind kind, std::string_view widget, Handler h);
    void deliver(World& world);
    std::size_t size() const noexcept { return entries_.size(); }

private:
    struct Entry {
        EventKind kind;
        NameId name;
        Handler fn;
    };
    std::vector<Entry> entries_;
};

// A system holding only widget handlers: register them in init(), e.g.
//   on(EventKind::Click, "PlayButton", &InputHandlerSystem::OnClickPlay);
// A subclass overriding run() calls UiSystem::run() to deliver.
class UiSystem : public System {
public:
    void run(Systems& s) override { handlers_.deliver(s.world()); }

protected:
    template <class S>
    void on(EventKind kind, std::string_view widget, void (S::*method)(const UiEvent&)) {
        S* self = static_cast<S*>(this);
        handlers_.on(kind, widget, [self, method](const UiEvent& e) { (self->*method)(e); });
    }
    template <class S>
    void on(EventKind kind, std::string_view widget, void (S::*method)()) {
        S* self = static_cast<S*>(this);
        handlers_.on(kind, widget, [self, method](const UiEvent&) { (self->*method)(); });
    }
    void on(EventKind kind, std::string_view widget, UiHandlers::Handler h) {
        handlers_.on(kind, widget, std::move(h));
    }
    UiHandlers& handlers() noexcept { return handlers_; }

private:
    UiHandlers handlers_;
};

}  // namespace engine::ecs
