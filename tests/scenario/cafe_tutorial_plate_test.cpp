// The cafe's tutorial plate: out only while the tutorial is at its first station, eaten like
// any plate, and left alone by the cafe's refresh.
#include <gtest/gtest.h>

#include "tests/support/game_fixture.hpp"

namespace kivo::testing {
namespace {

class TutorialPlate : public GameFixture {
protected:
    engine::scene::Object* plate() { return find("Game/Cafe/Content/Cafe/Plates/TutorialPlate"); }
};

TEST_F(TutorialPlate, OutOnlyAtTheFirstStation) {
    for (auto [step, out] : {std::pair{"Satiety", true}, std::pair{"Mood", false}, std::pair{"End", false}}) {
        SCOPED_TRACE(step);
        TearDown();
        SetUp();
        server->on("rpcGetTutorialStep", Reply::text(std::string("\"") + step + "\""));
        server->on("rpcGetPurchasedFoodList", Reply::text("[]"));
        start_game();
        run_for(0.5);
        ASSERT_TRUE(click("OpenCafe"));
        run_for(0.5);
        EXPECT_EQ(plate()->active_in_hierarchy(), out);
    }
}

TEST_F(TutorialPlate, EatenLikeAnyPlateAndGoneWithTheReward) {
    server->on("rpcGetTutorialStep", Reply::text("\"Satiety\""));
    server->on("rpcGetPurchasedFoodList", Reply::text("[]"));
    server->on("rpcEatFood", Reply::text("92"));
    server->on("rpcSetTutorialStep", Reply::text("{}"));
    start_game();
    run_for(0.5);
    ASSERT_TRUE(click("OpenCafe"));
    run_for(0.5);
    game().tap({540, 1160});
    run_for(2);
    ASSERT_NE(server->last("rpcEatFood"), nullptr);
    EXPECT_EQ(server->last("rpcEatFood")->payload, "Cookie");
    EXPECT_TRUE(plate()->active_self());  // the refresh left it alone
    ASSERT_TRUE(click("OnRewardSatiety"));
    EXPECT_FALSE(plate()->active_self());
}

}  // namespace
}  // namespace kivo::testing
