// The temple's meditation countdown and the bedroom's bed and wardrobe touches.
#include <gtest/gtest.h>

#include "client/pet/components.hpp"
#include "client/rooms/temple_systems.hpp"
#include "engine/scene/sprite.hpp"
#include "tests/support/game_fixture.hpp"

namespace kivo::testing {
namespace {

class Temple : public GameFixture {
protected:
    void SetUp() override {
        GameFixture::SetUp();
        ::setenv("LC_TIME", "C", 1);  // "%H:%M"
        server->on("rpcGetKivoState", Reply::hang());  // the sleep bar stays as the test sets it
        server->on("rpcSetMeditatingState", Reply::text("true"));
    }
    void set_sleep_fill(float fill) {
        for (auto e : world().filter<engine::ecs::Include<pet::DisplayStateKivoComponent>>())
            world().pool<pet::DisplayStateKivoComponent>().get(e).Sleep->image->fill_amount = fill;
    }
    std::string timer() { return find("Game/Temple/Content/Timer/Time")->text->content; }
};

TEST(TempleRule, SecondsFromTheSleepBar) {
    const std::pair<float, int> cases[] = {{0.755f, 2880}, {1.0f, 0}, {0.0f, 12000}, {0.3f, 8400}, {0.99f, 120}};
    for (auto [fill, seconds] : cases) EXPECT_EQ(rooms::meditation_seconds(fill), seconds) << fill;
}

TEST_F(Temple, MeditationCountsDownAndStopsAtZero) {
    start_game();
    ASSERT_TRUE(click("OnDampingToMedetation"));
    set_sleep_fill(1.0f);
    ASSERT_TRUE(click("OnMeditation"));  // a full bar: no countdown
    run_for(1.5);
    EXPECT_EQ(server->last("rpcSetMeditatingState")->payload, "True");
    EXPECT_EQ(timer(), "0:00");  // as authored

    set_sleep_fill(0.99f);  // 120 s
    ASSERT_TRUE(click("OnMeditation"));
    run_for(0.5);
    EXPECT_EQ(timer(), "00:01");  // 119 s left shows the hours and minutes: 0 h 1 min
    ASSERT_TRUE(click("OffMeditation"));  // sends "False", the countdown goes on
    run_for(2);
    EXPECT_EQ(server->last("rpcSetMeditatingState")->payload, "False");
    set_sleep_fill(0.98f);  // pressing again recomputes (240 s) without a second countdown
    ASSERT_TRUE(click("OnMeditation"));
    run_for(239.5);
    EXPECT_EQ(timer(), "00:00");
    run_for(5);
    EXPECT_EQ(timer(), "00:00");
    EXPECT_FALSE(logged("TimerUpdater 240"));
}

TEST_F(Temple, AFailedCallStartsNoCountdown) {
    server->on("rpcSetMeditatingState", Reply::network_failure());
    start_game();
    ASSERT_TRUE(click("OnDampingToMedetation"));
    set_sleep_fill(0.5f);
    ASSERT_TRUE(click("OnMeditation"));
    run_for(2);
    EXPECT_FALSE(logged("TimerUpdater"));
}

TEST_F(Temple, TheBedAndTheWardrobeAnswerTouchesOnlyInTheBedroom) {
    server->on("rpcSetSleepingState", Reply::text("true"));
    start_game();
    run_for(0.5);
    const engine::Vec2 bed{500, 1450}, wardrobe{180, 900};
    game().tap(bed);  // the living room: nothing there
    step(3);
    EXPECT_EQ(server->count("rpcSetSleepingState"), 0);

    ASSERT_TRUE(click("OpenBedroom"));
    run_for(0.5);
    game().tap(bed);
    step(3);
    EXPECT_EQ(server->count("rpcSetSleepingState"), 1);
    EXPECT_EQ(find("Game/Bedroom/Content/Bed")->image->sprite, engine::scene::load_sprite("UI/BedSleeping"));
    EXPECT_FALSE(find("Game/Bedroom/Content/Kivo")->active_self());

    game().tap(wardrobe);
    step(3);
    EXPECT_TRUE(find("Game/ClosetPanel")->active_self());
    game().tap(bed);  // an open closet keeps the bed out of reach
    step(3);
    EXPECT_EQ(server->count("rpcSetSleepingState"), 1);
}

// The bed shows what the server keeps: asleep after a restart (so the first touch wakes the
// pet), and awake once meditation starts, since meditating ends sleep.
TEST_F(Temple, TheBedShowsTheSleepingStateFromTheStartAndMeditationWakesIt) {
    server->on("rpcGetSleepingState", Reply::text("true"));
    server->on("rpcSetSleepingState", Reply::text("false"));
    start_game();
    step(3);
    EXPECT_GE(server->count("rpcGetSleepingState"), 1);
    EXPECT_EQ(find("Game/Bedroom/Content/Bed")->image->sprite, engine::scene::load_sprite("UI/BedSleeping"));
    EXPECT_FALSE(find("Game/Bedroom/Content/Kivo")->active_self());
    ASSERT_TRUE(click("OpenBedroom"));
    run_for(0.5);
    game().tap({500, 1450});
    step(3);
    EXPECT_EQ(server->count("rpcSetSleepingState"), 1);
    EXPECT_TRUE(find("Game/Bedroom/Content/Kivo")->active_self()) << "the first touch wakes the pet";

    server->on("rpcSetSleepingState", Reply::text("true"));
    game().tap({500, 1450});
    step(3);
    ASSERT_FALSE(find("Game/Bedroom/Content/Kivo")->active_self());
    server->on("rpcGetSleepingState", Reply::text("false"));
    ASSERT_TRUE(click("OnDampingToMedetation"));
    ASSERT_TRUE(click("OnMeditation"));
    EXPECT_TRUE(find("Game/Bedroom/Content/Kivo")->active_self()) << "meditating, not asleep";
    EXPECT_NE(find("Game/Bedroom/Content/Bed")->image->sprite, engine::scene::load_sprite("UI/BedSleeping"));
}

}  // namespace
}  // namespace kivo::testing
