// The connection a player can trust: the offline banner while the server cannot be reached,
// readings that resume by themselves when it answers again, and a sign-in wait that says when
// the wallet cannot be reached.
#include <gtest/gtest.h>

#include "engine/scene/components.hpp"
#include "tests/support/game_fixture.hpp"

namespace kivo::testing {
namespace {

// The readers take objects by scene path and use them without a null check, so a renamed object
// crashes the test instead of failing it with a message.
class Connection : public GameFixture {
protected:
    bool banner() { return find("Overlay/OfflineBanner")->active_in_hierarchy(); }
    std::string hint() { return find("SignIn/AutorizationField/Panel/Hint")->text->content; }
    std::string coins() { return find("Game/TopBar/Balances/Coins/Value")->text->content; }
    // Scripts one full set of pet readings with the given balance. Calling it again replaces the
    // answers, which is how a test changes the balance from 120 to 250 in the middle of a game.
    void script_pet(int coins) {
        server->on("rpcGetKivoState", Reply::text(R"({"Fatigue":90,"Satiety":80,"Mood":80,"Physical":70})"));
        server->on("rpcGetSoftValuta", Reply::text(R"({"coins":)" + std::to_string(coins) + "}"));
        server->on("rpcGetHardValuta", Reply::text(R"({"gems":7})"));
        server->on("rpcGetTicketCount", Reply::text("3"));
        server->on("rpcGetKivoCharacteristics", Reply::text(R"({"Strength":1,"Agility":1,"Stamina":1,"Intellect":1})"));
        for (const char* id : {"rpcChangeMood", "rpcChangeSatiety", "rpcChangeFatigue", "rpcChangePhysicalActivity",
                               "rpcChangeStrength", "rpcChangeAgility", "rpcChangeStamina", "rpcChangeIntellect"})
            server->on(id, Reply::text("1"));
    }
};

TEST_F(Connection, ReadingsResumeAfterTheServerComesBackWithoutLogOut) {
    script_pet(120);
    sign_in();
    ASSERT_TRUE(step_until([&] { return coins() == "120"; }));
    EXPECT_FALSE(banner());

    server->offline = true;
    ASSERT_TRUE(step_until([&] { return banner(); }, 1)) << "a lost call shows the banner";
    EXPECT_TRUE(find("Overlay/OfflineBanner/Text")->text->content.find("Offline") == 0);
    run_for(20);  // a long outage: the probes back off instead of hammering
    EXPECT_TRUE(banner());
    // One probe a second would give about 20 over this outage, so the upper bound of 10 fails
    // unless the gaps grow, while the lower bound of 3 fails if probing stops early.
    const int probes = server->count("rpcCheckReferalLink");
    EXPECT_GE(probes, 3);
    EXPECT_LE(probes, 10);
    const int readings = server->count("rpcGetKivoState");

    // The new balance is scripted before the server is reachable again, so the first reading to
    // get through already brings 250 and the old 120 cannot satisfy the wait.
    script_pet(250);  // the server is back, and the balance changed meanwhile
    server->offline = false;
    ASSERT_TRUE(step_until([&] { return coins() == "250"; }, 20)) << "the readings came back by themselves";
    EXPECT_FALSE(banner());
    EXPECT_GT(server->count("rpcGetKivoState"), readings);
    EXPECT_TRUE(game_started());
    EXPECT_EQ(game().loads(), 1) << "no log-out, no reload";
    EXPECT_EQ(server->count("authenticate"), 1);
    EXPECT_TRUE(logged("UpdateStateSystem: state loop starts again"));
}

TEST_F(Connection, BannerOnTheSignInScreenGoesWhenTheServerAnswers) {
    // Just the nonce call fails here; the server is not offline, so the banner's probe gets an
    // answer and can take the banner down. The sign-in itself is not resumed, as the last check
    // shows.
    server->on("getnonce", Reply::network_failure());
    launch();
    ASSERT_TRUE(click("CallAutorizationMetamask"));
    ASSERT_TRUE(step_until([&] { return banner(); }, 2));
    EXPECT_FALSE(game_started());
    ASSERT_TRUE(step_until([&] { return !banner(); }, 5)) << "the probe found the server";
    EXPECT_FALSE(game_started());
}

TEST_F(Connection, SignInWaitSaysWhenTheWalletCannotBeReached) {
    const std::string authored = "Approve the request in your wallet";
    struct Case {
        const char* button;
        ScriptedWallet::Answer pairing, provider;
    };
    // Each case breaks the wallet on the route its button takes and leaves the other route
    // answering, so the hint must come from the failing route.
    for (const auto& c : {Case{"CallAutorizationMetamask", ScriptedWallet::Answer::Sign, ScriptedWallet::Answer::Unreachable},
                          Case{"CallAutorization", ScriptedWallet::Answer::Unreachable, ScriptedWallet::Answer::Sign}}) {
        SCOPED_TRACE(c.button);
        // GoogleTest has already run SetUp once and will run TearDown at the end, so this pair
        // keeps the calls balanced while giving each case a new game.
        TearDown();
        SetUp();
        wallet.pairing = c.pairing;
        wallet.provider = c.provider;
        launch();
        EXPECT_EQ(hint(), authored);
        ASSERT_TRUE(click(c.button));
        ASSERT_TRUE(step_until([&] { return hint() != authored; }, 2));
        EXPECT_EQ(hint(), "Can't reach your wallet. Open it and try again.");
        EXPECT_TRUE(find("SignIn/AutorizationField")->active_self());
        run_for(20.5);  // the break still closes the panel after 20 s
        EXPECT_FALSE(find("SignIn/AutorizationField")->active_self());
        EXPECT_FALSE(game_started());
        // The next attempt starts with the authored hint again.
        wallet.pairing = wallet.provider = ScriptedWallet::Answer::Sign;
        ASSERT_TRUE(click(c.button));
        EXPECT_EQ(hint(), authored);
    }
}

TEST_F(Connection, TestWalletShowsAFailureOnScreen) {
    wallet.pairing = ScriptedWallet::Answer::Unreachable;
    launch();
    ASSERT_TRUE(click("SettingsButton"));
    ASSERT_TRUE(click("OpenTestWallet"));
    ASSERT_TRUE(click("TestWallet", false));
    engine::scene::Object* progress = find("Overlay/TestWallet/Panel/Progress");
    // The rfind from position 0 is a prefix test, and the space after the 9 keeps a longer number
    // from matching.
    ASSERT_TRUE(step_until([&] { return progress->text->content.rfind("step 9 ", 0) == 0; }, 1))
        << progress->text->content;
    EXPECT_NE(progress->text->content.find("wallet not reachable"), std::string::npos);
}

}  // namespace
}  // namespace kivo::testing
