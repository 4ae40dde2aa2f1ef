#pragma once
// The pet answers a touch: a short happy squash-and-stretch of the pet object (feet kept on the
// floor), the love face for a moment through the eating-face record, and a sound (the scene's
// navigation of the "TouchKivo" widget). The touch record of TouchHandlerSystem is untouched.
namespace engine::ecs {
class World;
}
namespace engine::scene {
class Object;
}
namespace engine::tween {
class TweenManager;
}

namespace kivo::pet {

inline constexpr float kTouchLoveSeconds = 1.5f;
inline constexpr double kTouchSquashSeconds = 0.45;

// For every player entity's pet object. A meal's face already showing is left to run out.
void OnTouchKivo(engine::ecs::World& world, engine::tween::TweenManager& tweens);

}  // namespace kivo::pet
