#pragma once
// Mixer groups with exposed decibel parameters. Sources route to a group; a group's gain is its
// parameter times its parent's, so "MusicVolume" under "Master" scales every music source.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::audio {

namespace detail { class Core; }

// Parameters are clamped to this range; kSilenceDb and below is silence (gain 0).
inline constexpr float kSilenceDb = -80.f;
inline constexpr float kMaxDb = 20.f;

float db_to_gain(float db);
float gain_to_db(float gain);  // gain <= 0 gives kSilenceDb

class Mixer {
public:
    explicit Mixer(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

    // Adds a group whose volume is the parameter `param` (created at 0 dB if new; several groups
    // may share one). The parent must exist. Fails (false, logged) on a duplicate or unknown parent.
    bool add_group(std::string_view name, std::string_view param, std::string_view parent = "Master");
    bool has_group(std::string_view name) const;
    std::vector<std::string> groups() const;

    // Exposed parameters, in decibels. Unknown names: set fails (false, logged), get gives nullopt.
    bool set_float(std::string_view param, float db);
    std::optional<float> get_float(std::string_view param) const;
    std::vector<std::string> parameters() const;

    // Linear gain a source in this group gets from the mixer (0 for an unknown group).
    float group_gain(std::string_view group) const;

private:
    std::shared_ptr<detail::Core> core_;
};

}  // namespace engine::audio
