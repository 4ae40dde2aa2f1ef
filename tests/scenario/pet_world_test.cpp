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

using ecs::Include;

TEST(PetWorld, NoPlayerEntityMeansNoValuesNoTutorialEntityAndNoTicketReading) {
    ecs::World w;
    ecs::Systems s(w);
    s.emplace<KivoInitSystem>();
    s.init();
    EXPECT_EQ(w.entity_count(), 0u);
    EXPECT_TRUE(w.filter<Include<TutorialMarker>>().empty());
}

TEST(PetWorld, PlusAgilityNotifiesEvenWithoutAPlayer) {
    platform::Notifications backend(std::make_unique<platform::RecordingSink>());
    server::NotificationService notify(backend);
    notify.Start();
    ecs::World w;
    ecs::Systems s(w);
    s.emplace<KivoCharacteristicsInputSystem>();
    s.share(&notify);
    s.init();
    ecs::emit_widget_event(w, ecs::EventKind::Click, "TapPlusAgility", nullptr, {0, 0});
    s.run();
    EXPECT_EQ(backend.pending(), 1u);
    EXPECT_TRUE(w.filter<Include<ChangeAgilityComponent>>().empty());
}

TEST(PetWorld, WithoutAStateDisplayOnlyAnEatingFaceChangesTheFace) {
    scene::Object face("Face");
    face.image.emplace();
    const auto* authored = scene::load_sprite("Emotion/EmoLove");
    face.image->sprite = authored;
    ecs::World w;
    ecs::Systems s(w);
    s.emplace<EmotionUpdateSystem>();
    s.init();
    auto e = w.new_entity();
    w.pool<EmotionComponent>().add(e).Display = &face;
    s.run();
    EXPECT_EQ(face.image->sprite, authored);
    const auto* bad = scene::load_sprite("Emotion/BadFood");
    w.pool<EatingEmotionComponent>().add(e) = {bad, 3.0f};
    s.run();
    EXPECT_EQ(face.image->sprite, bad);
}

}  // namespace
}  // namespace kivo::pet
