// Sign-in scenarios: the real game scene, headless, with the scripted server and wallet.
#include <gtest/gtest.h>

#include "engine/net/session.hpp"
#include "tests/support/game_fixture.hpp"

namespace kivo::testing {
namespace {

class SignIn : public GameFixture {};

TEST_F(SignIn, BrowserWalletSignsInAndStartsTheGame) {
    launch();
    EXPECT_FALSE(find("Game")->active_self());
    sign_in();
    EXPECT_TRUE(find("Game")->active_self());
    EXPECT_FALSE(find("SignIn")->active_self());
    EXPECT_EQ(server->ids(), (std::vector<std::string>{"getnonce", "authenticate", "rpcTest", "rpcGetNft",
                                                       "rpcChangeClothInCloset", "rpcAddReferal"}));
    EXPECT_TRUE(game().ecsStartup().started());
}

}  // namespace
}  // namespace kivo::testing
