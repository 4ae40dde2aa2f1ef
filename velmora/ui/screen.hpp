#pragma once
// Screen and UI helpers: canvas weighting by aspect, panels pinned inside the safe area, the
// run-wide orientation observer, an animated number display, pointer-over-UI tests, the canvas
// position above a world object, one-axis position accessors and layer-mask tests.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "engine/behaviour/behaviour.hpp"
#include "engine/core/types.hpp"
#include "velmora/assets/singleton.hpp"
#include "velmora/events/delegate.hpp"

namespace engine::scene {
class Object;
struct Canvas;
struct Camera;
}  // namespace engine::scene
namespace engine::ui {
class Layout;
class EventSystem;
}  // namespace engine::ui

namespace velmora {

// Switches the canvas's width/height weighting by the screen's aspect, on waking.
class CanvasAdapter : public engine::behaviour::Behaviour {
public:
    float targetAspect = 1.777f;
    float minimalMatch = 0;  // at or below targetAspect (0 fits the width)
    float maximalMatch = 1;  // above it (1 fits the height)
    void Refresh();
    static float GetScale(int width, int height, const engine::scene::Canvas& scaler);

protected:
    void awake() override { Refresh(); }
};

// Keeps a panel inside the platform's safe area.
class PinToSafeArea : public engine::behaviour::Behaviour {
public:
    enum class OrientationType { Landscape = 0, Portrait = 1 };
    static constexpr float BOTTOM = 0, TOP = 0;
    OrientationType orientationType = OrientationType::Landscape;

    // Only the sides move; re-applied at every orientation change when a side inset is not zero.
    void ApplyLandscapeSafeArea();
    // All four sides, once.
    void ApplyPortraitSafeArea();
    void SubsribeToDeviceOrientationChange();
    void UnsubcribeFromDeviceOrientationChange();
    bool Subscribed() const { return _subscribedToDeviceOrientationChange; }

protected:
    void awake() override;  // throws std::out_of_range for an orientationType outside the two
    void on_destroy() override { UnsubcribeFromDeviceOrientationChange(); }

private:
    // Safe-area offsets come in screen pixels; the rectangle is in canvas units.
    float pixels_to_canvas() const;
    bool _subscribedToDeviceOrientationChange = false;
};

enum class DeviceOrientation : std::int32_t { Unknown = 0, Portrait = 1, Landscape = 3 };

// Announces rotations (a window turning wider than tall, or back) and safe-area changes.
class DeviceOrientationObserver : public AutoSingleton<DeviceOrientationObserver> {
public:
    static constexpr const char* kTypeName = "Velmora.DeviceOrientationObserver";
    static constexpr float TOLERANCE = std::numeric_limits<float>::denorm_min();

    DeviceOrientation Orientation() const { return _orientation; }
    void Orientation(DeviceOrientation o);
    void Initialize() override;

    Event<> OnDeviceOrientationChange;
    Event<DeviceOrientation> OnDeviceOrientationChangeTo;

    static DeviceOrientation Current();  // the platform's orientation now

protected:
    void update() override;

private:
    void Notified() { _notified = true; }
    DeviceOrientation _orientation = DeviceOrientation::Unknown;
    float _previousLeftSafeArea = 0, _previousRightSafeArea = 0;
    bool _notified = false;
};

// A number shown on its object's text, animated towards each new value.
class TextCounter : public engine::behaviour::Behaviour {
public:
    float duration = 0.4f;  // seconds of a change

    // Keeps the source, attaches to `list` a handler that refreshes this counter while it lives,
    // and shows the source's value.
    void Initialize(std::function<std::int32_t()> source, Event<std::int32_t>& list);
    void Refresh(std::int32_t v);
    void FirstRefresh(std::int32_t v);
    // Detaches a handler bound to this counter's Refresh (one the caller attached directly).
    void Unsubscribe(Event<std::int32_t>& list) { list.remove(Action<std::int32_t>(this, &TextCounter::Refresh)); }
    std::int32_t Shown() const { return std::int32_t(std::lround(shown_)); }

protected:
    void update() override;
    void on_destroy() override { *alive_ = false; }

private:
    void show();
    std::function<std::int32_t()> _getCount;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    double from_ = 0, to_ = 0, shown_ = 0, t_ = 0;
    bool animating_ = false;
};

// Pointer-over-UI tests on the layout of the frame. SetContext once with the program's layout
// and event system.
class UiHelper {
public:
    static void SetContext(const engine::ui::Layout* layout, const engine::ui::EventSystem* events);
    static bool IsOnUI();
    // What lies under the pointer, topmost first; the same list every time (overwritten by the next call).
    static const std::vector<engine::scene::Object*>& RaycastMouse();

private:
    static inline std::vector<engine::scene::Object*> _results;
    static inline const engine::ui::Layout* layout_ = nullptr;
    static inline const engine::ui::EventSystem* events_ = nullptr;
};

struct PositionOfUiAboveObject {
    // The target's position relative to the canvas centre, in canvas units of a canvas of size
    // canvasSize, as seen by `camera` on a screen of `screen` pixels.
    static engine::Vec2 GetAnchoredPosition(const engine::scene::Camera& camera, engine::Vec2 screen, engine::Vec2 canvasSize,
                                          engine::Vec3 targetWorld);
};

// One-axis position accessors: world (X, Y, Z) and local (LocalX, ...); a setter keeps the other two.
struct TransformExtensions {
    static float X(const engine::scene::Object& o);
    static float Y(const engine::scene::Object& o);
    static float Z(const engine::scene::Object& o);
    static void X(engine::scene::Object& o, float v);
    static void Y(engine::scene::Object& o, float v);
    static void Z(engine::scene::Object& o, float v);
    static float LocalX(const engine::scene::Object& o);
    static float LocalY(const engine::scene::Object& o);
    static float LocalZ(const engine::scene::Object& o);
    static void LocalX(engine::scene::Object& o, float v);
    static void LocalY(engine::scene::Object& o, float v);
    static void LocalZ(engine::scene::Object& o, float v);
};

struct LayerMaskExtensions {
    // Bit (layer mod 32) of the mask.
    static constexpr bool WithinMask(std::int32_t layer, std::int32_t mask) {
        const int bit = ((layer % 32) + 32) % 32;
        return (std::uint32_t(mask) >> bit) & 1u;
    }
    static constexpr bool LayerMaskContains(std::int32_t mask, std::int32_t layer) { return WithinMask(layer, mask); }
};

}  // namespace velmora
