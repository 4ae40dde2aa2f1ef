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
    // A world source: panned and attenuated by its place relative to the listener.
    bool spatial = false;
    float x = 0, y = 0, z = 0;
    float min_distance = 1, max_distance = 50;
    float last_left = -1, last_right = -1;  // channel factors at the end of the last mix
};

// The listener's place; world sources are heard from here.
struct Listener {
    bool set = false;
    float x = 0, y = 0, z = 0;
};

// Left and right factors of a voice: 1, 1 for a plain (UI) voice or without a listener. A world
// voice is attenuated by min_distance / distance beyond min_distance (held from max_distance on)
// and balanced by its horizontal offset: fully to one side, the other channel is silent.
void spatial_factors(const Voice& v, const Listener& l, float& left, float& right);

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
    Listener listener;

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
