// The level badge in the top bar: the server's XP total becomes the level through the progress
// system (100, 200, 300... XP per level), read after sign-in and after a mini-game; a level gained
// later plays the reward's icon on the badge.
#include <gtest/gtest.h>

#include <string>

#include "engine/scene/components.hpp"
#include "engine/scene/object.hpp"
#include "tests/support/game_fixture.hpp"
#include "velmora/sound/sound_system.hpp"

namespace kivo::testing {
namespace {

constexpr const char* kBadge = "Game/TopBar/Level";

class Level : public GameFixture {
protected:
    std::string level() { return find(std::string(kBadge) + "/Value")->text->content; }
    float fill() { return find(std::string(kBadge) + "/Bar/Fill")->image->fill_amount; }
    engine::scene::Object* reward() { return find(std::string(kBadge) + "/Reward"); }
    void xp(int n) { server->on("rpcGetProgress", Reply::text("{\"Xp\": " + std::to_string(n) + "}")); }
    // Into a mini-game and back, as a player leaves it after the result.
    void play(const char* open, const char* leave) {
        const int reads = server->count("rpcGetProgress");
        ASSERT_TRUE(click(open));
        ASSERT_TRUE(click(leave));
        ASSERT_TRUE(step_until([&] { return server->count("rpcGetProgress") == reads + 1; }, 2));
        step(2);
    }
};

TEST_F(Level, TheServersXpSetsTheLevelShown) {
    // Each row: the server's total, the level shown and the bar's share of the next level.
    struct Row { int xp; const char* level; float fill; };
    const Row rows[] = {{150, "2", 0.25f}, {299, "2", 0.995f}, {300, "3", 0.f}, {1600, "6", 1.f}, {40, "1", 0.4f}};
    xp(rows[0].xp);
    start_game();
    ASSERT_TRUE(step_until([&] { return server->count("rpcGetProgress") == 1; }, 2));
    step(2);
    for (const Row& r : rows) {
        if (&r != rows) {
            xp(r.xp);
            play("OpenMemory", "OnDampingFromMemory");
        }
        EXPECT_EQ(level(), r.level) << r.xp;
        EXPECT_NEAR(fill(), r.fill, 1e-3) << r.xp;
    }
    // The badge is the living room's: the top bar of the other rooms goes without it.
    EXPECT_TRUE(find(kBadge)->active_self());
    ASSERT_TRUE(click("OpenCafe"));
    step(2);
    EXPECT_FALSE(find(kBadge)->active_self());
}

TEST_F(Level, ALevelGainedAfterSignInPlaysTheRewardOnTheBadge) {
    xp(350);  // level 3 at sign-in: shown without a celebration
    start_game();
    ASSERT_TRUE(step_until([&] { return level() == "3"; }, 2));
    run_for(0.5);
    EXPECT_EQ(reward(), nullptr);

    xp(360);  // XP without a new level
    play("OpenTraining", "OnDampingFromTraining");
    EXPECT_EQ(reward(), nullptr);

    xp(600);  // level 4
    play("OpenTraining", "OnDampingFromTraining");
    EXPECT_EQ(level(), "4");
    ASSERT_NE(reward(), nullptr);
    EXPECT_TRUE(reward()->active_self());
    ASSERT_NE(game().sound(), nullptr);
    EXPECT_NEAR(game().sound()->ComboSource().pitch(), 1.498f, 1e-3) << "the level-up chime, a fifth up";
    run_for(2);
    EXPECT_EQ(reward(), nullptr) << "the icon goes after its rise";

    // A failing read keeps what is shown.
    server->on("rpcGetProgress", Reply::fail(500, 13, "boom"));
    play("OpenTraining", "OnDampingFromTraining");
    EXPECT_EQ(level(), "4");
}

TEST_F(Level, LoggingOutDuringTheCelebrationIsSafe) {
    xp(50);
    start_game();
    ASSERT_TRUE(step_until([&] { return server->count("rpcGetProgress") == 1; }, 2));
    xp(100);
    play("OpenMemory", "OnDampingFromMemory");
    ASSERT_NE(reward(), nullptr);
    ASSERT_TRUE(click("LogOut"));
    run_for(2);  // the rewards service's steps go on after the scene is gone
    EXPECT_EQ(game().loads(), 2);
}

}  // namespace
}  // namespace kivo::testing
