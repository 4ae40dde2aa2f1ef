/*
 * Holds one process-wide screen record, without locking; the setters clamp and overwrite it, and
 * readers get a copy.
 */
#include "engine/platform/screen.hpp"

#include <algorithm>
#include <cmath>

namespace engine::platform {
namespace {
ScreenInfo g_screen;
}

ScreenInfo screen() { return g_screen; }

void set_screen_size(int width, int height, float dpi_scale) {
    g_screen.width = std::max(1, width);
    g_screen.height = std::max(1, height);
    // NaN, infinity, zero and negative scales all become 1.
    g_screen.dpi_scale = std::isfinite(dpi_scale) && dpi_scale > 0 ? dpi_scale : 1.f;
}

void set_safe_area(SafeArea area) { g_screen.safe_area = area; }

}  // namespace engine::platform
