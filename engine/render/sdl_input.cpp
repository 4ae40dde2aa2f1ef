/*
 * Drains the SDL event queue and feeds it to the UI event system. Mouse and touch both become
 * numbered pointers with positions in output pixels, while keys and typed text are forwarded as
 * editing calls. Once the queue is empty, SDL's text input mode is matched to whether a field
 * holds focus.
 */
#include "engine/render/sdl_input.hpp"

#include <SDL.h>

#include <map>

namespace engine::render {

bool pump_sdl_events(ui::EventSystem& events, const SdlRenderer& renderer) {
    static std::map<SDL_FingerID, int> fingers;
    events.begin_frame();
    float ratio = renderer.pixel_ratio();
    Vec2 size = renderer.size();
    // Gives a finger the smallest number not in use. With fingers 0 and 1 down, a third gets 2; if
    // 0 then lifts, the next finger to land gets 0 again.
    auto finger = [](SDL_FingerID id) {
        if (auto it = fingers.find(id); it != fingers.end()) return it->second;
        int n = 0;
        while (true) {
            bool used = false;
            for (auto& [_, v] : fingers) used = used || v == n;
            if (!used) break;
            ++n;
        }
        return fingers[id] = n;
    };
    bool running = true;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT: running = false; break;
            case SDL_MOUSEBUTTONDOWN:
                // SDL also makes mouse events out of touches, marked SDL_TOUCH_MOUSEID; taking
                // them here as well would report one tap as two pointers.
                if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT)
                    events.pointer_down(-1, {e.button.x * ratio, e.button.y * ratio});
                break;
            case SDL_MOUSEBUTTONUP:
                if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT)
                    events.pointer_up(-1, {e.button.x * ratio, e.button.y * ratio});
                break;
            case SDL_MOUSEMOTION:
                if (e.motion.which != SDL_TOUCH_MOUSEID) events.pointer_move(-1, {e.motion.x * ratio, e.motion.y * ratio});
                break;
            // Touch positions run from 0 to 1 across the window, so they are scaled by the output
            // size and not by the ratio.
            case SDL_FINGERDOWN: events.pointer_down(finger(e.tfinger.fingerId), {e.tfinger.x * size.x, e.tfinger.y * size.y}); break;
            case SDL_FINGERMOTION: events.pointer_move(finger(e.tfinger.fingerId), {e.tfinger.x * size.x, e.tfinger.y * size.y}); break;
            case SDL_FINGERUP:
                // The number is looked up before the erase: the other way round, finger() would
                // store the lifted finger afresh and keep a number taken.
                events.pointer_up(finger(e.tfinger.fingerId), {e.tfinger.x * size.x, e.tfinger.y * size.y});
                fingers.erase(e.tfinger.fingerId);
                break;
            case SDL_TEXTINPUT: events.text_input(e.text.text); break;
            case SDL_KEYDOWN:
                if (e.key.keysym.sym == SDLK_BACKSPACE) events.backspace();
                else if (e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) events.submit();
                else if (e.key.keysym.sym == SDLK_v && (e.key.keysym.mod & KMOD_CTRL)) {
                    if (char* clip = SDL_GetClipboardText()) {
                        events.paste(clip);
                        SDL_free(clip);
                    }
                }
                break;
            default: break;
        }
    }
    // Text input (and the on-screen keyboard on phones) only while a field has focus.
    bool want = events.focused() != nullptr;
    if (want != bool(SDL_IsTextInputActive())) want ? SDL_StartTextInput() : SDL_StopTextInput();
    return running;
}

}  // namespace engine::render
