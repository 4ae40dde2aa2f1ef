/*
 * Stores copied text in the process and also hands it to SDL when video is up; a paste prefers the
 * SDL text and falls back to the stored one.
 */
#include "engine/platform/clipboard.hpp"

#include <SDL.h>
#include <spdlog/spdlog.h>

#include <mutex>

namespace engine::platform {
namespace {
std::mutex g_mu;
std::string g_text;

bool sdl_video() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }
}  // namespace

void set_clipboard_text(std::string_view text) {
    {
        std::lock_guard lock(g_mu);
        g_text.assign(text);
    }
    if (sdl_video()) {
        // A string_view need not end in a zero byte, which the SDL call requires.
        std::string copy(text);
        if (SDL_SetClipboardText(copy.c_str()) != 0)
            spdlog::warn("clipboard: system clipboard unavailable ({}); kept in the game", SDL_GetError());
    }
}

std::string clipboard_text() {
    if (sdl_video() && SDL_HasClipboardText()) {
        if (char* t = SDL_GetClipboardText()) {
            std::string s(t);
            // SDL allocated this buffer, so it is released with SDL_free once copied.
            SDL_free(t);
            return s;
        }
    }
    std::lock_guard lock(g_mu);
    return g_text;
}

}  // namespace engine::platform
