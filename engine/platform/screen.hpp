#pragma once
// Screen size, orientation and safe area: set by the window owner, read by the game.
namespace engine::platform {

enum class Orientation { Portrait, Landscape };

struct SafeArea {
    float x = 0, y = 0, width = 0, height = 0;  // pixels; zero size means the whole screen
};

struct ScreenInfo {
    int width = 1080, height = 1920;  // drawable pixels
    float dpi_scale = 1.f;
    SafeArea safe_area;
    Orientation orientation() const { return width > height ? Orientation::Landscape : Orientation::Portrait; }
    SafeArea safe() const { return safe_area.width > 0 && safe_area.height > 0 ? safe_area : SafeArea{0, 0, float(width), float(height)}; }
};

// Main-thread state; sizes below 1 are raised to 1.
ScreenInfo screen();
void set_screen_size(int width, int height, float dpi_scale = 1.f);
void set_safe_area(SafeArea area);

}  // namespace engine::platform
