#pragma once
// Internal: the shared software mixer behind both backends. Every member is guarded by `m`,
// because the device backend mixes on SDL's audio thread while the game changes state.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/audio/clip.hpp"

namespace engine::audio::detail {

struct Param {
    std::string name;
    float db = 0;
};

struct Group {
    std::string name;
    int param = 0;
    int parent = -1;  // parents always precede children, so one forward pass computes gains
};

struct Shot {
    ClipPtr clip;
    double pos = 0;
    float scale = 1;
};

struct Voice {
    uint32_t gen = 0;
    bool used = false;
    bool transient = false;
    ClipPtr clip;
    float volume = 1, pitch = 1;
    bool loop = false, mute = false, playing = false, paused = false;
    int group = 0;
    double pos = 0;        // in clip samples
    float last_gain = -1;  // gain applied at the end of the last mix (<0: none yet)
    std::vector<Shot> shots;
};

class Core {
public:
    explicit Core(int rate);

    mutable std::mutex m;
    int out_rate;
    std::vector<Param> params;
    std::vector<Group> groups;
    std::vector<Voice> voices;
    std::vector<uint32_t> free_list;
    std::map<std::string, ClipPtr, std::less<>> clips;
    std::vector<float> gain_scratch;  // reused by mix() so the audio thread does not allocate

    // Locked helpers (caller holds m).
    int find_param(std::string_view name) const;
    int find_group(std::string_view name) const;
    float group_gain_locked(int group) const;
    Voice* voice(uint32_t index, uint32_t gen);
    uint32_t alloc_voice();
    void release_voice(uint32_t index);

    // Takes the lock.
    void mix(float* out, int frames);
    void advance(double seconds);
    void collect_transients();
};

}  // namespace engine::audio::detail
