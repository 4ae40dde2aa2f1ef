#pragma once
// The main camera: orthographic, looking down -z. World units: 100 canvas pixels per unit at the
// reference resolution, so the default orthographic size 9.6 (half height) shows 19.2 units,
// the full 1920-unit canvas height. Screen points are window pixels, origin top-left, y down.
#include "engine/core/types.hpp"

namespace engine::scene {

struct Camera {
    static constexpr float kPixelsPerUnit = 100.0f;
    Vec2 position{0, 0};
    float orthographic_size = 9.6f;
    Color background = Color::hex("#BFE8FF");

    // Screen pixels per world unit for a screen of height h.
    float pixels_per_unit(float screen_h) const { return screen_h / (2.0f * orthographic_size); }
    Vec2 world_to_screen(Vec3 w, Vec2 screen) const {
        float k = pixels_per_unit(screen.y);
        return {(w.x - position.x) * k + screen.x * 0.5f, screen.y * 0.5f - (w.y - position.y) * k};
    }
    // The world point under a screen point at depth z (0: the game's plane).
    Vec3 screen_to_world(Vec2 s, Vec2 screen, float z = 0) const {
        float k = pixels_per_unit(screen.y);
        return {(s.x - screen.x * 0.5f) / k + position.x, (screen.y * 0.5f - s.y) / k + position.y, z};
    }
};

}  // namespace engine::scene
