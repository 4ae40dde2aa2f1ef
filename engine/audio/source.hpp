#pragma once
// A playing voice: a clip with volume, pitch, loop and mute, routed to a mixer group.
// Copies share the voice; the voice goes away with its last handle. A default-constructed
// Source is empty: every call is a no-op and reads give defaults.
#include <memory>
#include <string>
#include <string_view>

#include "engine/audio/clip.hpp"

namespace engine::audio {

namespace detail { class Core; }

class Source {
public:
    Source() = default;
    bool valid() const { return ref_ != nullptr; }

    void set_clip(ClipPtr clip);  // stops the current playback
    ClipPtr clip() const;

    void play();     // from the set time (0 after stop); restarts a playing clip; resumes a paused one
    void stop();     // stops and rewinds; also ends one-shots
    void pause();
    void unpause();
    bool is_playing() const;  // playing and not paused; muted sources still play
    bool is_paused() const;

    // Plays `clip` once over whatever this source plays, following its volume, mute, pitch and group.
    void play_one_shot(ClipPtr clip, float volume_scale = 1.f);

    void set_loop(bool loop);
    bool loop() const;
    void set_volume(float volume);  // clamped to 0..1
    float volume() const;
    // Playback rate: 2 is an octave up and twice as fast (resampled; no time stretch).
    // Clamped to 1/16..16.
    void set_pitch(float pitch);
    float pitch() const;
    void set_mute(bool mute);
    bool mute() const;
    bool set_group(std::string_view group);  // false (logged) for an unknown group
    std::string group() const;

    double time() const;  // playback position in seconds
    void set_time(double seconds);

    // What the mixer multiplies this source's samples by now: volume × mute × group gain.
    float effective_gain() const;

private:
    friend class Engine;
    struct Ref;
    explicit Source(std::shared_ptr<Ref> ref) : ref_(std::move(ref)) {}
    std::shared_ptr<Ref> ref_;
};

}  // namespace engine::audio
