#pragma once
// Audio engine: clips by name, sources, and the mixer. Two backends share one software mixer:
// SDL_mixer (a device; the mix runs on SDL's audio thread) and silent (no device; playback
// positions advance in update(), so state such as "a one-shot clip ended" stays true to life).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "engine/audio/clip.hpp"
#include "engine/audio/mixer.hpp"
#include "engine/audio/source.hpp"

namespace engine::audio {

namespace detail { class Core; }

class Engine {
public:
    virtual ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    virtual std::string_view backend_name() const = 0;
    int output_rate() const;

    // A registered clip, else one the synthesiser knows (rendered on first use and kept),
    // else null with a warning logged once per name.
    ClipPtr clip(std::string_view name);
    void add_clip(ClipPtr clip);  // replaces a clip of the same name
    void preload(std::string_view name) { (void)clip(name); }
    // Renders every synthesiser clip on a background thread so first plays cost nothing on the
    // frame; a clip asked for before its turn is rendered on the spot instead.
    void warm_up();

    // Built-in groups: "Master" ("MasterVolume"), "Music" ("MusicVolume"), "Sounds" ("SoundsVolume").
    Mixer& mixer() { return mixer_; }

    Source create_source(std::string_view group = "Sounds");

    // The one listener world sources are heard from (Source::set_spatial); without one they play
    // unpanned at full level.
    void set_listener(Vec3 position);
    void clear_listener();
    std::optional<Vec3> listener() const;
    // Fire-and-forget effect on a temporary source; false when the clip or group is unknown.
    bool play(std::string_view clip_name, std::string_view group = "Sounds", float volume = 1.f);

    // Once per frame: releases finished temporary voices; the silent backend advances playback.
    virtual void update(double dt);

    // Mixes the next `frames` stereo frames into `out` (interleaved L R, overwritten) and
    // advances playback. The device backend calls it from its audio thread; tests and offline
    // rendering call it on the silent engine.
    void render(float* out, int frames);

protected:
    explicit Engine(int output_rate);
    std::shared_ptr<detail::Core> core_;

private:
    Mixer mixer_;
    std::jthread warm_;  // declared last: joined before the core goes
};

// Never fails: a device that cannot be opened falls back to silence with a log line.
std::unique_ptr<Engine> make_silent_engine(int output_rate = 44100);
std::unique_ptr<Engine> make_sdl_engine();
// headless → silent; otherwise SDL_mixer with fallback.
std::unique_ptr<Engine> make_engine(bool headless);

}  // namespace engine::audio
