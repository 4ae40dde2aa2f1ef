#pragma once
// Easing curves over 0..1. The default for every tween is OutQuad.
#include <cstdint>

namespace engine::tween {

enum class Ease : std::uint8_t {
    Linear,
    InSine, OutSine, InOutSine,
    InQuad, OutQuad, InOutQuad,
    InCubic, OutCubic, InOutCubic,
    InQuart, OutQuart, InOutQuart,
    InExpo, OutExpo, InOutExpo,
    InBack, OutBack, InOutBack,
    InElastic, OutElastic,
    OutBounce,
};
inline constexpr Ease kDefaultEase = Ease::OutQuad;

// Eased progress for t in 0..1 (clamped); ease(e, 0) == 0 and ease(e, 1) == 1.
float ease(Ease e, float t) noexcept;

}  // namespace engine::tween
