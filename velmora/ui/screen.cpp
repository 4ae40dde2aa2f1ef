/*
 * Fits UI to the screen and offers small helpers for counters, pointer hits and positions.
 * CanvasAdapter picks the scaling weight from the aspect ratio, and PinToSafeArea turns pixel
 * insets into canvas offsets. DeviceOrientationObserver polls the screen in its update and raises
 * events; landscape pins with insets listen to them and lay themselves out again. TextCounter is
 * also driven by updates, moving its displayed number towards the last value received. UiHelper
 * works on a layout and event system that must be supplied through SetContext first.
 */
#include "velmora/ui/screen.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "engine/platform/screen.hpp"
#include "engine/scene/camera.hpp"
#include "engine/scene/object.hpp"
#include "engine/ui/event_system.hpp"
#include "engine/ui/layout.hpp"
#include "velmora/debug/debug_system.hpp"

namespace velmora {

namespace scn = engine::scene;

// ---------------------------------------------------------------- canvas

float CanvasAdapter::GetScale(int width, int height, const scn::Canvas& c) {
    // A weighted geometric mean of the width and height ratios: m = 0 uses width alone, m = 1
    // height alone. With a 1080x1920 reference, 2400x1080 gives 2.222 at m = 0, 0.5625 at m = 1
    // and sqrt(2.222 * 0.5625) = 1.118 at m = 0.5.
    const float m = c.match;
    return std::pow(float(width) / c.reference_resolution.x, 1 - m) * std::pow(float(height) / c.reference_resolution.y, m);
}

void CanvasAdapter::Refresh() {
    scn::Canvas* c = object().canvas ? &*object().canvas : nullptr;
    if (!c) {
        DebugSystem::LogError(fmt::format("[CanvasAdapter] - {} has no canvas", object().path()));
        return;
    }
    const auto s = engine::platform::screen();
    // The casts matter: integer division would turn 1080 / 1920 into 0.
    const float aspect = float(s.width) / float(s.height);
    // Fit mode scales by the smaller ratio and ignores match, so it is turned off for the weight
    // to count.
    c->fit = false;
    c->match = aspect > targetAspect ? maximalMatch : minimalMatch;
    // GetScale reads match from the canvas, so match has to be assigned first.
    c->scale_factor = GetScale(s.width, s.height, *c);
}

// ---------------------------------------------------------------- safe area

void PinToSafeArea::awake() {
    // Runs once, so orientationType must be set before awake; a later change has no effect here.
    switch (orientationType) {
        case OrientationType::Portrait: ApplyPortraitSafeArea(); break;
        case OrientationType::Landscape: ApplyLandscapeSafeArea(); break;
        default: throw std::out_of_range(fmt::format("PinToSafeArea: orientationType {} is neither Landscape nor Portrait",
                                                     int(orientationType)));
    }
}

// Returns canvas units per pixel, the inverse of the canvas scale. It works from the current
// screen size instead of the stored scale_factor, so it is right after a rotation even if the
// canvas was not refreshed. At 1920 px wide with a 1080 reference and match 0 it gives 0.5625.
// Without a root canvas, or with a scale that is not positive, pixels pass through unchanged.
float PinToSafeArea::pixels_to_canvas() const {
    const scn::Object* root = object().canvas_root();
    if (!root || !root->canvas) return 1.f;
    const auto s = engine::platform::screen();
    const auto& c = *root->canvas;
    const engine::Vec2 screen{float(s.width), float(s.height)};
    const float k = c.fit ? std::min(screen.x / c.reference_resolution.x, screen.y / c.reference_resolution.y)
                          : engine::ui::canvas_scale(c.reference_resolution, c.match, screen);
    return k > 0 ? 1.f / k : 1.f;
}

namespace {
// Stretches the rectangle over its parent with the given corner offsets (canvas units).
void set_offsets(scn::Object& o, engine::Vec2 min, engine::Vec2 max) {
    o.rect.anchor_min = {0, 0};
    o.rect.anchor_max = {1, 1};
    // With the anchors on the parent's corners, size is the difference from the parent's size, so
    // insets make it negative. The position is where the pivot falls between the two offsets: min
    // 80 and max 0 give size -80 and, for pivot 0.5, position 40.
    o.rect.size = max - min;
    o.position.x = min.x + o.rect.size.x * o.rect.pivot.x;
    o.position.y = min.y + o.rect.size.y * o.rect.pivot.y;
}
}  // namespace

void PinToSafeArea::ApplyLandscapeSafeArea() {
    const auto s = engine::platform::screen();
    const auto safe = s.safe();
    const float k = pixels_to_canvas();
    // Both are signed offsets from their own edge, so an inset on the right is negative: a safe
    // area ending at 1800 on a 1920 px screen gives -120.
    const float left = safe.x, right = -(float(s.width) - (safe.x + safe.width));
    // BOTTOM and TOP are not multiplied by k, so they must already be in canvas units; the safe
    // area's vertical insets are not used here.
    set_offsets(object(), {left * k, BOTTOM}, {right * k, TOP});
    // This method is also the event handler, and the flag keeps it from subscribing again on each
    // announcement. A pin that starts without side insets stays unsubscribed and does not follow
    // later changes.
    if (!_subscribedToDeviceOrientationChange && (left != 0 || right != 0)) SubsribeToDeviceOrientationChange();
}

// Applies the insets of all four sides, once from awake, without subscribing to changes.
void PinToSafeArea::ApplyPortraitSafeArea() {
    const auto s = engine::platform::screen();
    const auto safe = s.safe();
    const float k = pixels_to_canvas();
    // The platform's safe area has y down from the top; the rectangle's y goes up.
    const float bottom = float(s.height) - (safe.y + safe.height), top = safe.y;
    set_offsets(object(), {safe.x * k, bottom * k},
                {-(float(s.width) - (safe.x + safe.width)) * k, -top * k});
}

void PinToSafeArea::SubsribeToDeviceOrientationChange() {
    DeviceOrientationObserver::Instance().OnDeviceOrientationChange +=
        Action<>(this, &PinToSafeArea::ApplyLandscapeSafeArea);
    _subscribedToDeviceOrientationChange = true;
}

void PinToSafeArea::UnsubcribeFromDeviceOrientationChange() {
    // Makes repeated calls harmless. The removal below builds an Action from the same object and
    // method as the subscription, so the two must be changed together.
    if (!_subscribedToDeviceOrientationChange) return;
    // Checked first so that Instance is not called when there is no observer.
    if (DeviceOrientationObserver::Exists())
        DeviceOrientationObserver::Instance().OnDeviceOrientationChange -= Action<>(this, &PinToSafeArea::ApplyLandscapeSafeArea);
    _subscribedToDeviceOrientationChange = false;
}

// ---------------------------------------------------------------- orientation

DeviceOrientation DeviceOrientationObserver::Current() {
    return engine::platform::screen().orientation() == engine::platform::Orientation::Landscape ? DeviceOrientation::Landscape
                                                                                            : DeviceOrientation::Portrait;
}

void DeviceOrientationObserver::Initialize() {
    // The observer listens to its own event, which is how update can tell that an announcement was
    // already made in the same pass.
    OnDeviceOrientationChange += Action<>(this, &DeviceOrientationObserver::Notified);
}

void DeviceOrientationObserver::Orientation(DeviceOrientation o) {
    if (o == _orientation) return;
    // Stored before the events are raised, so a handler that sets the same orientation again
    // returns at the check above instead of recursing.
    _orientation = o;
    OnDeviceOrientationChange();
    OnDeviceOrientationChangeTo(o);
}

void DeviceOrientationObserver::update() {
    _notified = false;
    Orientation(Current());
    // A turn usually moves the safe area too; leaving here avoids a second announcement in the
    // same update.
    if (_notified) return;
    const auto s = engine::platform::screen();
    const auto safe = s.safe();
    const float left = safe.x, right = -(float(s.width) - (safe.x + safe.width));
    // Compares the left and right insets alone, so a change at the top or bottom raises nothing.
    // The tolerance hides rounding noise.
    if (std::fabs(left - _previousLeftSafeArea) > TOLERANCE || std::fabs(right - _previousRightSafeArea) > TOLERANCE) {
        _previousLeftSafeArea = left;
        _previousRightSafeArea = right;
        OnDeviceOrientationChange();
        OnDeviceOrientationChangeTo(_orientation);
    }
}

// ---------------------------------------------------------------- counter

void TextCounter::Initialize(std::function<std::int32_t()> source, Event<std::int32_t>& list) {
    _getCount = std::move(source);
    // The handler captures a raw this, so it checks the token before touching the counter. The
    // capture is weak because a shared one would keep the token alive itself.
    std::weak_ptr<bool> alive = alive_;
    list += Action<std::int32_t>(
        [this, alive](std::int32_t v) {
            if (auto a = alive.lock(); a && *a) Refresh(v);
        },
        alive_.get());
    // Animates from the number now shown to the source's value; with an empty source the counter
    // waits for the first event.
    if (_getCount) Refresh(_getCount());
}

void TextCounter::Refresh(std::int32_t v) {
    // Starting from the shown number, not the old target, lets a value that arrives mid-animation
    // take over without a jump.
    from_ = shown_;
    to_ = v;
    t_ = 0;
    animating_ = true;
}

void TextCounter::FirstRefresh(std::int32_t v) {
    from_ = to_ = shown_ = v;
    animating_ = false;
    show();
}

void TextCounter::update() {
    if (!animating_) return;
    t_ += host().delta();
    // Progress is capped at 1, and a duration of zero or less finishes on the first update.
    const double p = duration > 0 ? std::min(1.0, t_ / duration) : 1.0;
    // Fast at first, then slowing: from 5 to 40, half the time gives 1 - 0.25 = 0.75 and shows 5 +
    // 35 * 0.75 = 31.25.
    const double eased = 1 - (1 - p) * (1 - p);  // ease out
    shown_ = from_ + (to_ - from_) * eased;
    if (p >= 1) {
        // Ends on the exact target, free of rounding error.
        shown_ = to_;
        animating_ = false;
    }
    show();
}

void TextCounter::show() {
    if (object().text) object().text->content = std::to_string(Shown());
}

// ---------------------------------------------------------------- pointer

void UiHelper::SetContext(const engine::ui::Layout* layout, const engine::ui::EventSystem* events) {
    // Plain pointers without ownership: the caller must keep both objects alive or clear the
    // context before destroying them.
    layout_ = layout;
    events_ = events;
}

const std::vector<scn::Object*>& UiHelper::RaycastMouse() {
    // Cleared before the context check, so a missing context gives an empty list instead of old
    // hits. The returned reference is to this shared list, which the next call overwrites,
    // including one made through IsOnUI.
    _results.clear();
    if (!layout_ || !events_) return _results;
    auto pos = events_->pointer_position(-1);
    // Pointer 0 is the fallback when pointer -1 has no position.
    if (!pos) pos = events_->pointer_position(0);
    if (pos)
        for (scn::Object* o : layout_->hit_all(*pos)) _results.push_back(o);
    return _results;
}

bool UiHelper::IsOnUI() { return !RaycastMouse().empty(); }

engine::Vec2 PositionOfUiAboveObject::GetAnchoredPosition(const scn::Camera& camera, engine::Vec2 screen, engine::Vec2 canvas,
                                                        engine::Vec3 target) {
    const engine::Vec2 p = camera.world_to_screen(target, screen);
    // Turns the pixel into a fraction of the screen, later measured from the canvas centre: x =
    // 810 of 1080 is 0.75, and on a 1080 wide canvas 0.75 * 1080 - 540 = 270. A screen side of
    // zero counts as 0.5, which gives offset 0 and avoids the division.
    const float x = screen.x > 0 ? p.x / screen.x : 0.5f;
    const float y = screen.y > 0 ? 1.f - p.y / screen.y : 0.5f;  // viewport y goes up
    return {canvas.x * x - canvas.x * 0.5f, canvas.y * y - canvas.y * 0.5f};
}

// ---------------------------------------------------------------- axes

float TransformExtensions::X(const scn::Object& o) { return o.world_position().x; }
float TransformExtensions::Y(const scn::Object& o) { return o.world_position().y; }
float TransformExtensions::Z(const scn::Object& o) { return o.world_position().z; }
// The world setters read the whole position, replace one axis and write it back, so the other two
// world axes keep their values whatever the parent's position.
void TransformExtensions::X(scn::Object& o, float v) { auto p = o.world_position(); p.x = v; o.set_world_position(p); }
void TransformExtensions::Y(scn::Object& o, float v) { auto p = o.world_position(); p.y = v; o.set_world_position(p); }
void TransformExtensions::Z(scn::Object& o, float v) { auto p = o.world_position(); p.z = v; o.set_world_position(p); }
float TransformExtensions::LocalX(const scn::Object& o) { return o.position.x; }
float TransformExtensions::LocalY(const scn::Object& o) { return o.position.y; }
float TransformExtensions::LocalZ(const scn::Object& o) { return o.position.z; }
// The local setters write the stored position relative to the parent directly, with no conversion.
void TransformExtensions::LocalX(scn::Object& o, float v) { o.position.x = v; }
void TransformExtensions::LocalY(scn::Object& o, float v) { o.position.y = v; }
void TransformExtensions::LocalZ(scn::Object& o, float v) { o.position.z = v; }

}  // namespace velmora
