#pragma once
// Step 1 of the frame for a window: SDL events to the UI. The mouse is pointer -1, touch
// fingers are pointers 0, 1, ... in the order they went down; text input, Backspace, Enter and
// Ctrl+V go to the focused input field. Positions are converted to drawable pixels.
#include "engine/render/renderer.hpp"
#include "engine/ui/event_system.hpp"

namespace engine::render {

// Returns false when the window was closed (or the app asked to quit).
bool pump_sdl_events(ui::EventSystem& events, const SdlRenderer& renderer);

}  // namespace engine::render
