// Pet systems on a bare world, for the cases the game scene cannot show: no player entity,
// no state display.
#include <gtest/gtest.h>

#include <memory>

#include "client/pet/components.hpp"
#include "client/pet/systems.hpp"
#include "client/server/notification_service.hpp"
#include "engine/ecs/events.hpp"
#include "engine/ecs/systems.hpp"
#include "engine/platform/notifications.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/sprite.hpp"

namespace kivo::pet {
namespace {

using engine::ecs::Include;

// Initialisation must first find a player. Without one it creates nothing at all, which the entity
// count of 0 proves more strictly than looking for single components.
TEST(PetWorld, NoPlayerEntityMeansNoValuesNoTutorialEntityAndNoTicketReading) {
    engine::ecs::World w;
    engine::ecs::Systems s(w);
    s.emplace<KivoInitSystem>();
    s.init();
    EXPECT_EQ(w.entity_count(), 0u);
    EXPECT_TRUE(w.filter<Include<TutorialMarker>>().empty());
}

TEST(PetWorld, PlusAgilityNotifiesEvenWithoutAPlayer) {
    engine::platform::Notifications backend(std::make_unique<engine::platform::RecordingSink>());
    server::NotificationService notify(backend);
    notify.Start();
    engine::ecs::World w;
    engine::ecs::Systems s(w);
    s.emplace<KivoCharacteristicsInputSystem>();
    s.share(&notify);
    s.init();
    // The event has to be in the world before run(), since the input system reads the clicks of
    // the current frame.
    engine::ecs::emit_widget_event(w, engine::ecs::EventKind::Click, "TapPlusAgility", nullptr, {0, 0});
    s.run();
    // The reminder is queued and not yet delivered, so it counts as pending. It does not depend on
    // a player, whereas the change request below needs one to sit on.
    EXPECT_EQ(backend.pending(), 1u);
    EXPECT_TRUE(w.filter<Include<ChangeAgilityComponent>>().empty());
}

TEST(PetWorld, WithoutAStateDisplayOnlyAnEatingFaceChangesTheFace) {
    engine::scene::Object face("Face");
    face.image.emplace();
    // EmoLove is neither the sad nor the standard face, so if the system picked one of those
    // without a state display, the comparison would show it.
    const auto* authored = engine::scene::load_sprite("Emotion/EmoLove");
    face.image->sprite = authored;
    engine::ecs::World w;
    engine::ecs::Systems s(w);
    s.emplace<EmotionUpdateSystem>();
    s.init();
    auto e = w.new_entity();
    // Display only points to the object, so face is declared before the world and outlives it.
    w.pool<EmotionComponent>().add(e).Display = &face;
    s.run();
    EXPECT_EQ(face.image->sprite, authored);
    const auto* bad = engine::scene::load_sprite("Emotion/BadFood");
    w.pool<EatingEmotionComponent>().add(e) = {bad, 3.0f};
    s.run();
    EXPECT_EQ(face.image->sprite, bad);
}

}  // namespace
}  // namespace kivo::pet
