#pragma once
// Pointer input -> widget events, toggles, input focus and scene navigation.
//
// The object under a pointer is the topmost click target (ui::Layout::hit_test); the event goes
// to the nearest self-or-ancestor that is a widget or a control (button, toggle, input field).
// That control is disabled when its Button/Toggle/InputField is not interactable or a
// CanvasGroup above it is not interactable: a disabled control still blocks the pointer (what
// lies beneath gets nothing) but emits nothing. An image with raycast off is not a target at
// all, so clicks pass through it to what is beneath.
//
// Press: on pointer down, to the control under it. Release: on pointer up, to the control that
// was pressed, wherever the pointer is. Click: on pointer up over the same control that was
// pressed. Pointer ids: -1 the mouse, 0.. touches; the primary pointer is -1 or 0.
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/types.hpp"
#include "engine/ui/layout.hpp"

namespace engine::ui {

enum class EventKind { Click, Press, Release };

struct WidgetEvent {
    EventKind kind;
    std::string_view widget;
    scene::Object* sender;
    Vec2 position;   // screen pixels
    int pointer_id;  // for press and release; the releasing pointer for clicks
    bool raised = false;  // a click raised by a navigation rule of the sender's click
};

using WidgetSink = std::function<void(const WidgetEvent&)>;

class EventSystem {
public:
    explicit EventSystem(const Layout& layout) : layout_(&layout) {}

    void set_sink(WidgetSink sink) { sink_ = std::move(sink); }
    // More receivers of the same events (after the sink), e.g. the behaviours on the sender's
    // object. Raised clicks of navigation rules go to the sink only. Returns an id for removal.
    int add_listener(WidgetSink listener);
    void remove_listener(int id);

    // Call once at the start of each frame's input pump: forgets last frame's release.
    void begin_frame();
    void pointer_down(int pointer_id, Vec2 pos);
    void pointer_up(int pointer_id, Vec2 pos);
    void pointer_move(int pointer_id, Vec2 pos);
    // Simulated tap at the centre of an object (tests, scripted play). False if the object is
    // not what a pointer there would hit.
    bool click(scene::Object& target, int pointer_id = -1);

    // Primary pointer's release position in this frame, if it was released.
    std::optional<Vec2> primary_release() const { return primary_release_; }
    std::optional<Vec2> pointer_position(int pointer_id) const;

    // Keyboard and clipboard go to the focused input field.
    scene::Object* focused() const { return focused_; }
    void focus(scene::Object* input_owner);
    void text_input(std::string_view utf8);
    void paste(std::string_view utf8);
    void backspace();
    void submit();  // Enter: the field loses focus

    // The control an event at this point would go to (nullptr: none or nothing there).
    scene::Object* control_at(Vec2 pos) const;
    static bool enabled(const scene::Object& control);

    // Drop every pointer to objects of a scene about to go away.
    void forget(const scene::Scene& scene);

private:
    scene::InputField* typing_target() const;  // the focused field if it is still on screen
    void emit(EventKind kind, scene::Object& control, Vec2 pos, int pointer_id);
    const Layout* layout_;
    WidgetSink sink_;
    std::vector<std::pair<int, WidgetSink>> listeners_;
    int next_listener_ = 1;
    struct Press {
        scene::Object* control = nullptr;
        Vec2 position;
    };
    std::unordered_map<int, Press> pressed_;
    std::unordered_map<int, Vec2> positions_;
    std::optional<Vec2> primary_release_;
    scene::Object* focused_ = nullptr;
};

}  // namespace engine::ui
