// The game's effects through the framework's SoundSystem: a control's click and the pet's voice are
// its effects (one sound for a button and its navigation rule), silenced by the sounds switch as before.
#include <gtest/gtest.h>

#include "engine/audio/engine.hpp"
#include "tests/support/game_fixture.hpp"
#include "velmora/sound/sound_system.hpp"

namespace kivo::testing {
namespace {

class Effects : public GameFixture {};

TEST_F(Effects, ClicksAndThePetsVoiceAreSoundSystemEffects) {
    start_game();
    velmora::SoundSystem* sound = game().sound();
    ASSERT_NE(sound, nullptr);
    run_for(0.5);
    // A room button (its click and its navigation rule's "Click"), the way back, the pet's voice.
    for (const char* widget : {"OpenCafe", "OpenLivingRoom", "TouchKivo"}) {
        const auto before = sound->EffectsPlayed();
        ASSERT_TRUE(click(widget)) << widget;
        run_for(0.3);  // past the effects' spacing: a second request would have played by now
        EXPECT_EQ(sound->EffectsPlayed() - before, 1u) << widget;
        EXPECT_EQ(sound->QueueSize(), 0u) << widget;
    }
    // The framework's own switch for effects silences them at the source.
    sound->SoundOn(false);
    const auto before = sound->EffectsPlayed();
    ASSERT_TRUE(click("OpenCafe"));
    run_for(0.3);
    EXPECT_EQ(sound->EffectsPlayed(), before);
    sound->SoundOn(true);
}

}  // namespace
}  // namespace kivo::testing
