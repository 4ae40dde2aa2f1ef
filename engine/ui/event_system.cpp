/*
 * Turns pointer, keyboard and clipboard input into widget events, toggle flips and focus changes.
 * A pointer going down stores its control in pressed_; the same id going up takes it out and
 * decides on Release and Click. Controls are found through the current layout, so that must be
 * built before input arrives. pointer_up, focus and typing_target look a kept pointer up in
 * ui_items() before they dereference it, because its object may have been freed.
 */
#include "engine/ui/event_system.hpp"

#include <algorithm>

namespace engine::ui {

using scene::Object;

namespace {
bool is_control(const Object& o) { return !o.widget.empty() || o.button || o.toggle || o.input; }

Vec2 centre_on_screen(const Object& o) {
    auto [lo, hi] = o.local_rect();
    return o.layout.to_screen.apply((lo + hi) * 0.5f);
}
}  // namespace

bool EventSystem::enabled(const Object& c) {
    if (c.button && !c.button->interactable) return false;
    if (c.toggle && !c.toggle->interactable) return false;
    if (c.input && !c.input->interactable) return false;
    // The walk starts at the control itself, so a canvas group on the same object counts too.
    for (const Object* o = &c; o; o = o->parent())
        if (o->canvas_group && !o->canvas_group->interactable) return false;
    return true;
}

Object* EventSystem::control_at(Vec2 pos) const {
    for (Object* o = layout_->hit_test(pos); o; o = o->parent())
        if (is_control(*o)) return o;
    return nullptr;
}

void EventSystem::begin_frame() { primary_release_.reset(); }

int EventSystem::add_listener(WidgetSink listener) {
    listeners_.emplace_back(next_listener_, std::move(listener));
    return next_listener_++;
}

void EventSystem::remove_listener(int id) {
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void EventSystem::emit(EventKind kind, Object& control, Vec2 pos, int pointer_id) {
    if (control.widget.empty() || (!sink_ && listeners_.empty())) return;
    bool wanted = kind == EventKind::Click ? control.widget_events.click
                : kind == EventKind::Press ? control.widget_events.press
                                           : control.widget_events.release;
    if (!wanted) return;
    // The widget name in the event is a non-owning view; a receiver that keeps it past the call
    // needs its own copy.
    const WidgetEvent e{kind, control.widget, &control, pos, pointer_id};
    if (sink_) sink_(e);
    // A copy: a listener may add or remove listeners.
    const auto listeners = listeners_;
    // A listener removed during this loop still gets the current event, and one added gets later
    // events only.
    for (auto& [id, l] : listeners) l(e);
}

void EventSystem::pointer_down(int id, Vec2 pos) {
    positions_[id] = pos;
    Object* c = control_at(pos);
    // This comes before the enabled check, so pressing a disabled control or empty space ends
    // typing as well.
    if (focused_ && focused_ != c) focus(nullptr);
    if (!c || !enabled(*c)) {
        // Drops an earlier press of this id, so the next pointer_up cannot release a control that
        // this press never reached.
        pressed_.erase(id);
        return;
    }
    pressed_[id] = {c, pos};
    if (c->button) c->button->pressed = true;
    emit(EventKind::Press, *c, pos, id);
}

void EventSystem::pointer_move(int id, Vec2 pos) { positions_[id] = pos; }

void EventSystem::pointer_up(int id, Vec2 pos) {
    positions_[id] = pos;
    // Recorded before the pressed_ lookup, so a release over empty space is reported too.
    if (id == -1 || id == 0) primary_release_ = pos;
    auto it = pressed_.find(id);
    if (it == pressed_.end()) return;
    Object* c = it->second.control;
    pressed_.erase(it);
    // The pressed object may have gone since: only objects laid out this frame are alive.
    auto& items = layout_->ui_items();
    if (std::none_of(items.begin(), items.end(), [&](const Layout::Item& i) { return i.object == c; })) return;
    if (c->destroyed()) return;
    // Reset before the enabled check; otherwise a button disabled while held would stay drawn as
    // pressed.
    if (c->button) c->button->pressed = false;
    if (!enabled(*c)) return;
    emit(EventKind::Release, *c, pos, id);
    if (control_at(pos) != c) return;
    // Flipped before Click is emitted, so receivers already see the new state.
    if (c->toggle) c->toggle->set_is_on(!c->toggle->is_on);
    if (c->input) focus(c);
    emit(EventKind::Click, *c, pos, id);
    scene::Scene* s = c->scene();
    if (!s) return;
    // Taken before the rules run: a rule may hide the sender.
    std::vector<std::string_view> raised = s->raised_by(c->widget);
    s->handle_click(*c);
    if (sink_)
        for (std::string_view w : raised) sink_(WidgetEvent{EventKind::Click, w, c, pos, id, true});
}

bool EventSystem::click(Object& target, int id) {
    Vec2 p = centre_on_screen(target);
    Object* c = control_at(p);
    Object* want = &target;
    while (want && !is_control(*want)) want = want->parent();
    // False when something covers the centre. True means the tap was delivered, not that a Click
    // came out: a disabled control also gives true.
    if (c != want || !c) return false;
    pointer_down(id, p);
    pointer_up(id, p);
    return true;
}

std::optional<Vec2> EventSystem::pointer_position(int id) const {
    auto it = positions_.find(id);
    if (it == positions_.end()) return std::nullopt;
    return it->second;
}

void EventSystem::focus(Object* o) {
    // An object without an input field counts as null, so it clears the focus.
    if (o && !o->input) o = nullptr;
    if (focused_ == o) return;
    auto& items = layout_->ui_items();
    // The old owner may be freed memory; it is compared by address first and touched only if
    // found.
    bool alive = focused_ && std::any_of(items.begin(), items.end(), [&](const Layout::Item& i) { return i.object == focused_; });
    if (alive && focused_->input) focused_->input->focused = false;
    focused_ = o;
    if (o) o->input->focused = true;
}

scene::InputField* EventSystem::typing_target() const {
    if (!focused_) return nullptr;
    auto& items = layout_->ui_items();
    if (std::none_of(items.begin(), items.end(), [&](const Layout::Item& i) { return i.object == focused_; })) return nullptr;
    if (!focused_->input || !focused_->input->interactable) return nullptr;
    return &*focused_->input;
}

void EventSystem::text_input(std::string_view s) {
    if (auto* f = typing_target()) f->type(s);
}
void EventSystem::paste(std::string_view s) {
    if (auto* f = typing_target()) f->paste(s);
}
void EventSystem::backspace() {
    if (auto* f = typing_target()) f->backspace();
}
void EventSystem::submit() { focus(nullptr); }

// Reads scene() of the kept objects, so it must run while the scene's objects still exist.
void EventSystem::forget(const scene::Scene& s) {
    auto in = [&](Object* o) { return o && o->scene() == &s; };
    std::erase_if(pressed_, [&](auto& kv) { return in(kv.second.control); });
    if (in(focused_)) focused_ = nullptr;
}

}  // namespace engine::ui
