#pragma once
// A playing voice: a clip with volume, pitch, loop and mute, routed to a mixer group.
// Copies share the voice; the voice goes away with its last handle. A default-constructed
// Source is empty: every call is a no-op and reads give defaults.
#include <memory>
#include <string>
#include <string_view>

#include "engine/audio/clip.hpp"
#include "engine/core/types.hpp"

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

    // A world source (off by default: UI and music sources are heard as they are). With a
    // listener set (Engine::set_listener) it is balanced by its horizontal offset from the
    // listener and attenuated by min_distance / distance beyond min_distance, held from
    // max_distance on. Positions are world units.
    void set_spatial(bool world);
    bool spatial() const;
    void set_position(Vec3 position);
    Vec3 position() const;
    void set_distance_range(float min_distance, float max_distance);  // needs 0 < min <= max
    float min_distance() const;
    float max_distance() const;

    // Takes every setting of `other` (of the same engine): volume, pitch, mute, loop, group and
    // the world settings; not its clip or playback state.
    void copy_settings_from(const Source& other);

    // What the mixer multiplies this source's samples by now: volume × mute × group gain (a world
    // source's balance and distance come on top).
    float effective_gain() const;

private:
    friend class Engine;
    struct Ref;
    explicit Source(std::shared_ptr<Ref> ref) : ref_(std::move(ref)) {}
    std::shared_ptr<Ref> ref_;
};

}  // namespace engine::audio
