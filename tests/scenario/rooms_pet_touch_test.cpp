// The pet answers a touch in the living room: a squash-and-stretch that ends at rest with the
// feet where they stood, and the love face for a moment unless a meal's face is showing.
#include <gtest/gtest.h>

#include "client/pet/components.hpp"
#include "client/pet/systems.hpp"
#include "client/pet/touch_reaction.hpp"
#include "engine/ecs/systems.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/sprite.hpp"
#include "engine/tween/tween.hpp"
#include "tests/support/game_fixture.hpp"

namespace kivo::testing {
namespace {

using namespace kivo::pet;

class PetTouch : public GameFixture {
protected:
    void SetUp() override {
        GameFixture::SetUp();
        on_ecs_startup = [](core::EcsStartup& e) {
            e.set_schedule([](engine::ecs::Systems& s) { s.emplace<EmotionUpdateSystem>(); });
        };
        start_game();
        kivo()->set_active(true);  // shown once the outfit has loaded; this schedule has no closet
        step();
    }
    engine::scene::Object* kivo() { return find("Game/LivingRoom/Kivo"); }
    const engine::scene::Sprite* face() { return find("Game/LivingRoom/Kivo/Emotion")->image->sprite; }
    // The point between the pet's feet, in canvas units.
    float feet_y() { return kivo()->world_position().y - 0.4375f * kivo()->rect_size().y * kivo()->scale.y; }
};

TEST_F(PetTouch, ATouchBouncesThePetAndShowsTheLoveFaceForAMoment) {
    const engine::Vec3 rest = kivo()->position;
    const float feet = feet_y();
    ASSERT_TRUE(click("TouchKivo"));
    EXPECT_EQ(face(), engine::scene::load_sprite("Emotion/EmoLove"));
    run_for(0.03);  // 0.05 s in
    EXPECT_LT(kivo()->scale.y, 1.0f);  // squashed
    EXPECT_GT(kivo()->scale.x, 1.0f);
    EXPECT_NEAR(feet_y(), feet, 0.5f);  // on the floor throughout
    run_for(0.08);  // 0.13 s in
    EXPECT_GT(kivo()->scale.y, 1.0f);  // and stretched
    EXPECT_NEAR(feet_y(), feet, 0.5f);
    // A second touch mid-bounce starts over from the rest pose, not from the bent one.
    ASSERT_TRUE(click("TouchKivo"));
    run_for(kTouchSquashSeconds);
    EXPECT_EQ(kivo()->scale, (engine::Vec3{1, 1, 1}));
    EXPECT_EQ(kivo()->position, rest);
    run_for(kTouchLoveSeconds);
    EXPECT_NE(face(), engine::scene::load_sprite("Emotion/EmoLove"));
}

TEST_F(PetTouch, AMealsFaceIsNotReplacedByATouch) {
    const engine::scene::Sprite* bad = engine::scene::load_sprite("Emotion/BadFood");
    for (engine::ecs::Entity e : world().filter<engine::ecs::Include<EmotionComponent>>()) {
        auto& meal = world().pool<EatingEmotionComponent>().add(e);
        meal.Emotion = bad;
        meal.Time = 3;
    }
    ASSERT_TRUE(click("TouchKivo"));
    EXPECT_EQ(face(), bad);
    for (engine::ecs::Entity e : world().filter<engine::ecs::Include<EmotionComponent>>())
        EXPECT_GT(world().pool<EatingEmotionComponent>().get(e).Time, 2.9f);
}

}  // namespace
}  // namespace kivo::testing
