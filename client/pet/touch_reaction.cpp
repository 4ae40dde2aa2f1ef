#include "client/pet/touch_reaction.hpp"

#include <cmath>
#include <numbers>

#include "client/pet/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/sprite.hpp"
#include "engine/tween/tween.hpp"

namespace kivo::pet {

namespace {

// The feet stand this far below the pet's centre, as a share of its height (512 view box,
// feet on y = 480).
constexpr float kFeet = (480.0f - 256.0f) / 512.0f;

void squash(engine::scene::Object& kivo, engine::tween::TweenManager& tweens) {
    // A touch during a bounce starts a fresh one from the rest pose.
    tweens.kill_target(&kivo.scale, true);
    const engine::Vec3 rest_pos = kivo.position, rest_scale = kivo.scale;
    const float feet = kFeet * kivo.rect_size().y;
    engine::scene::Object* k = &kivo;
    auto phase = std::make_shared<float>(0.0f);
    tweens
        .to<float>(
            &kivo.scale, [phase] { return *phase; },
            [k, phase, rest_pos, rest_scale, feet](float t) {
                *phase = t;
                // Two and a half bounces that die away: down-wide first, then up-thin.
                const float s = 0.13f * std::sin(t * 2.5f * 2 * std::numbers::pi_v<float>) * (1 - t);
                const float sy = 1 - s, sx = 1 + s * 0.8f;
                k->scale = {rest_scale.x * sx, rest_scale.y * sy, rest_scale.z};
                k->position = {rest_pos.x, rest_pos.y - feet * rest_scale.y * (1 - sy), rest_pos.z};
            },
            1.0f, kTouchSquashSeconds)
        ->from(0.0f)
        .ease(engine::tween::Ease::Linear);  // the bounce's shape is in the setter
}

}  // namespace

void OnTouchKivo(engine::ecs::World& w, engine::tween::TweenManager& tweens) {
    auto& players = w.pool<PlayerComponent>();
    for (engine::ecs::Entity e : w.filter<engine::ecs::Include<PlayerComponent>>())
        if (engine::scene::Object* kivo = players.get(e).Kivo; kivo && kivo->active_in_hierarchy()) squash(*kivo, tweens);
    const engine::scene::Sprite* love = engine::scene::load_sprite("Emotion/EmoLove");
    auto& faces = w.pool<EatingEmotionComponent>();
    for (engine::ecs::Entity e : w.filter<engine::ecs::Include<EmotionComponent>, engine::ecs::Exclude<EatingEmotionComponent>>()) {
        auto& f = faces.add(e);
        f.Emotion = love;
        f.Time = kTouchLoveSeconds;
    }
}

}  // namespace kivo::pet
