#pragma once
// The game's own sounds and music, rendered from oscillators and envelopes on demand.
#include <span>
#include <string>
#include <string_view>

#include "engine/audio/clip.hpp"

namespace engine::audio {

// Every clip name the synthesiser knows, effects first, then the looping music pieces.
std::span<const std::string_view> synth_clip_names();

// Renders one named clip (22050 Hz mono); null for a name it does not know.
// Music pieces are loopable; effects are one-shot.
ClipPtr synthesize(std::string_view name);

}  // namespace engine::audio
