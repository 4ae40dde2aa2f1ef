#pragma once
// System clipboard through SDL while its video subsystem is up; otherwise (headless, tests)
// an in-process clipboard, so copy and paste still work within the game.
#include <string>
#include <string_view>

namespace engine::platform {

void set_clipboard_text(std::string_view text);
std::string clipboard_text();

}  // namespace engine::platform
