#pragma once
// A decoded sound: mono float PCM at its own sample rate.
#include <memory>
#include <string>
#include <vector>

namespace engine::audio {

struct Clip {
    std::string name;
    int sample_rate = 22050;
    std::vector<float> samples;  // mono, nominally -1..1
    bool loopable = false;       // rendered so that the end joins the start without a click

    double duration() const { return sample_rate > 0 ? double(samples.size()) / sample_rate : 0.0; }
};

using ClipPtr = std::shared_ptr<const Clip>;

}  // namespace engine::audio
