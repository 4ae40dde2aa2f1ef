/*
 * Plain vectors and a colour, passed by value and compared member by member. The arithmetic
 * returns new values and leaves its operands alone; only the hex parser has failing input to deal
 * with.
 */
#pragma once
// Small value types shared by every engine module (scene, UI, tweens, rendering).
#include <cmath>
#include <cstdint>

namespace engine {

struct Vec2 {
    float x = 0, y = 0;
    constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
    constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
    constexpr Vec2 operator*(float k) const { return {x * k, y * k}; }
    // Exact comparison with no tolerance, so results of rounded arithmetic may differ.
    constexpr bool operator==(const Vec2&) const = default;
    float length() const { return std::sqrt(x * x + y * y); }
};

struct Vec3 {
    float x = 0, y = 0, z = 0;
    constexpr Vec3 operator+(Vec3 o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr Vec3 operator-(Vec3 o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr Vec3 operator*(float k) const { return {x * k, y * k, z * k}; }
    constexpr bool operator==(const Vec3&) const = default;
    float length() const { return std::sqrt(x * x + y * y + z * z); }
    constexpr Vec2 xy() const { return {x, y}; }
};

// Linear RGBA in 0..1.
struct Color {
    float r = 1, g = 1, b = 1, a = 1;
    constexpr bool operator==(const Color&) const = default;
    // "#RRGGBB" or "#RRGGBBAA"; anything else gives opaque white.
    static Color hex(const char* s);
};

// Each pair of digits becomes one channel: in "#FF8000" the pair 80 is 8 * 16 + 0 = 128, and 128 /
// 255 is about 0.502.
inline Color Color::hex(const char* s) {
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (!s || s[0] != '#') return {};
    int n = 0;
    while (s[1 + n]) ++n;
    // Checked before parsing, so the loop reads whole pairs within the string.
    if (n != 6 && n != 8) return {};
    // Alpha keeps this 1 when only six digits are given.
    float v[4] = {1, 1, 1, 1};
    for (int i = 0; i < n / 2; ++i) {
        int hi = nib(s[1 + 2 * i]), lo = nib(s[2 + 2 * i]);
        if (hi < 0 || lo < 0) return {};
        v[i] = float(hi * 16 + lo) / 255.f;
    }
    return {v[0], v[1], v[2], v[3]};
}

}  // namespace engine
