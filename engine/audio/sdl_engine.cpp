// SDL_mixer backend: SDL_mixer opens the device; our mixer fills it through the music hook,
// which gives one place for resampled pitch, group gains and smooth fades on every voice.
#include <SDL.h>
#include <SDL_mixer.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <vector>

#include "engine/audio/core.hpp"
#include "engine/audio/engine.hpp"

namespace engine::audio {
namespace {

class SdlEngine final : public Engine {
public:
    SdlEngine(int rate, int channels) : Engine(rate), channels_(channels) {}
    // The order matters: unhooking comes first so the audio thread stops calling into this object
    // before its scratch buffer and the base class's core are destroyed.
    ~SdlEngine() override {
        Mix_HookMusic(nullptr, nullptr);
        Mix_CloseAudio();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    std::string_view backend_name() const override { return "sdl_mixer"; }

    static void callback(void* self, Uint8* stream, int len) {
        auto* e = static_cast<SdlEngine*>(self);
        const int ch = e->channels_;
        // SDL passes `len` in bytes: 4096 bytes of 16-bit stereo make 4096 / 2 / 2 = 1024 frames.
        const int frames = len / int(sizeof(Sint16)) / ch;
        e->scratch_.resize(size_t(frames) * 2);
        e->render(e->scratch_.data(), frames);
        auto* out = reinterpret_cast<Sint16*>(stream);
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < ch; ++c) {
                // Channel 0 takes the left sample and each later one the right, so channels beyond
                // stereo repeat the right side.
                float s = e->scratch_[size_t(2 * i + std::min(c, 1))];
                // Clamping precedes the cast because converting an out-of-range float to Sint16 is
                // undefined; 1.5 becomes 32767.
                out[i * ch + c] = Sint16(std::clamp(s, -1.f, 1.f) * 32767.f);
            }
    }

    void start() { Mix_HookMusic(&SdlEngine::callback, this); }

private:
    int channels_;
    std::vector<float> scratch_;  // touched only on the audio thread
};

}  // namespace

// Each failure path undoes just the steps that had succeeded before it returns the silent engine.
std::unique_ptr<Engine> make_sdl_engine() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        spdlog::info("audio: no audio device ({}), playing silently", SDL_GetError());
        return make_silent_engine();
    }
    if (Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024) != 0) {
        spdlog::info("audio: cannot open the audio device ({}), playing silently", Mix_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return make_silent_engine();
    }
    int rate = 0, channels = 0;
    Uint16 format = 0;
    // The device may open with a spec other than the one requested. The callback writes Sint16 and
    // divides by the channel count, so those two are checked here.
    if (!Mix_QuerySpec(&rate, &format, &channels) || format != AUDIO_S16SYS || channels < 1) {
        spdlog::info("audio: unusable audio format, playing silently");
        Mix_CloseAudio();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return make_silent_engine();
    }
    auto e = std::make_unique<SdlEngine>(rate, channels);
    // Hooked only once construction is complete, since the audio thread may call render() straight
    // away.
    e->start();
    e->warm_up();
    spdlog::info("audio: {} on '{}' at {} Hz, {} channels", e->backend_name(),
                 SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "?", rate, channels);
    return e;
}

}  // namespace engine::audio
