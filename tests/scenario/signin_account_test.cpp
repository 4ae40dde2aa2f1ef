// Account services around the sign-in screen: log-out, the referral check, the audio
// toggles' first run, local notifications.
#include <gtest/gtest.h>

#include "engine/scene/components.hpp"
#include "engine/ui/event_system.hpp"
#include "tests/support/game_fixture.hpp"

namespace kivo::testing {
namespace {

// These tests drive the sign-in screen and the services around it through clicks, then check the
// stored preferences, the calls the scripted server received, the wallet's requests and the
// delivered notifications. A test begins with launch for the sign-in screen alone, or with sign_in
// where a session is needed. Log-out reloads the scene inside the same game, which the load
// counter shows. Resetting game_ and launching again stands for a new run, with the preferences
// kept between the two.
class Account : public GameFixture {};

TEST_F(Account, LogOutClearsTheTokensAndReloadsTheSceneAtTheSignInScreen) {
    sign_in();
    // Makes the null check after log-out meaningful: the world must exist before it can be gone.
    ASSERT_NE(game().world(), nullptr);
    ASSERT_TRUE(click("LogOut"));
    step();
    // The launch is the first load and the log-out the second.
    EXPECT_EQ(game().loads(), 2);
    EXPECT_EQ(game().world(), nullptr);
    EXPECT_FALSE(find("Game")->active_self());
    EXPECT_TRUE(find("SignIn")->active_self());
    // Log-out stores empty strings and leaves the key in place, so code that tests for a session
    // must look at the value, not at the key's presence.
    EXPECT_TRUE(prefs().has_key("AuthToken"));
    EXPECT_EQ(prefs().get_string("AuthToken"), "");
    EXPECT_EQ(prefs().get_string("RefreshToken"), "");
    // With empty tokens the next sign-in goes to the wallet again.
    server->calls.clear();
    sign_in();
    EXPECT_EQ(server->count("refresh"), 0);
    EXPECT_EQ(server->count("getnonce"), 1);
}

TEST_F(Account, LogOutTellsTheServerFirstAndClearsTheTokensWhateverItAnswers) {
    struct Case {
        const char* name;
        Reply reply;
    } cases[] = {
        {"the server ends the session", Reply::text("{}")},
        {"the server refuses", Reply::fail(401, 16, "Auth token invalid")},
        {"no connection", Reply::network_failure()},
        {"a slow answer", Reply::text("{}").after(5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sign_in();
        // Copied before the click, since log-out empties both; the copies are compared with what
        // the logout call carried.
        const std::string token = prefs().get_string("AuthToken"), refresh = prefs().get_string("RefreshToken");
        ASSERT_FALSE(token.empty());
        server->on("logout", c.reply);
        server->calls.clear();
        // The loop signs in again for each case, so the load count is compared with its value just
        // before the click.
        const int loads = game().loads();
        ASSERT_TRUE(click("LogOut"));
        click("LogOut");  // a second press while the server is told changes nothing
        ASSERT_TRUE(step_until([&] { return game().loads() == loads + 1; }, 2));
        // Two presses must give one call; the calls were cleared after signing in, so the count
        // covers this case alone.
        ASSERT_EQ(server->count("logout"), 1);
        EXPECT_EQ(server->last("logout")->token, token);
        EXPECT_EQ(server->last("logout")->payload, refresh) << "the refresh token goes with it";
        EXPECT_EQ(prefs().get_string("AuthToken"), "");
        EXPECT_EQ(prefs().get_string("RefreshToken"), "");
        EXPECT_TRUE(find("SignIn")->active_self());
        step();  // the reloaded screen takes presses from its first whole frame
    }
}

TEST_F(Account, LogOutWithoutStoredTokensStillReloads) {
    launch();
    // Calls the service directly, with no sign-in before it, so there is no token to send or
    // clear.
    nakama().LogOut();
    step();
    EXPECT_EQ(game().loads(), 2);
    EXPECT_TRUE(find("SignIn")->active_self());
}

TEST_F(Account, ReferralCheckColoursTheText) {
    struct Case {
        const char* reply;
        // Saved is the colour the scene gave the text, Red marks a refusal, and Unchanged means
        // the marker set by the test is still there.
        enum { Saved, Red, Unchanged } colour;
    };
    const engine::Color red{1, 0, 0, 1}, marker = engine::Color::hex("#123456");
    // The answer is compared without regard to case or surrounding white space, so " TRUE\n"
    // counts as true. Anything else, such as an empty reply, yes or a JSON object, is neither true
    // nor false and leaves the colour alone.
    for (const Case& c : {Case{"true", Case::Saved}, Case{"True", Case::Saved}, Case{" TRUE\n", Case::Saved},
                          Case{"false", Case::Red}, Case{"FALSE", Case::Red}, Case{"", Case::Unchanged},
                          Case{"yes", Case::Unchanged}, Case{"{\"ok\":true}", Case::Unchanged}}) {
        SCOPED_TRACE(std::string("reply \"") + c.reply + "\"");
        server->on("rpcCheckReferalLink", Reply::text(c.reply));
        launch();
        engine::scene::Object* link = find("SignIn/Referal/ReferalLink");
        // Must be read before the marker replaces it.
        const engine::Color saved = link->text->color;
        link->input->set_text("https://kivo.local/ref/A B");
        link->text->color = marker;  // so a change back to the saved colour shows
        ASSERT_TRUE(click("CheckReferalLink"));
        step(2);
        const engine::Color want = c.colour == Case::Saved ? saved : c.colour == Case::Red ? red : marker;
        EXPECT_EQ(link->text->color.r, want.r);
        EXPECT_EQ(link->text->color.g, want.g);
        EXPECT_EQ(link->text->color.b, want.b);
        EXPECT_EQ(link->text->color.a, want.a);
        const Call* call = server->last("rpcCheckReferalLink");
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->kind, CallKind::HttpKey);
        // Form encoding: the colon becomes %3A, each slash %2F, and the space a plus sign.
        EXPECT_EQ(call->payload, "https%3A%2F%2Fkivo.local%2Fref%2FA+B");
        EXPECT_EQ(call->content_type, "application/x-www-form-urlencoded");
        EXPECT_TRUE(logged("AsyncCheckReferalLink"));
        // The next pass launches a new game, so its text starts from the scene's colour rather
        // than from this pass's result.
        game_.reset();
    }
}

TEST_F(Account, ReferralCheckNetworkFailureLeavesTheColour) {
    server->on("rpcCheckReferalLink", Reply::network_failure());
    launch();
    engine::scene::Object* link = find("SignIn/Referal/ReferalLink");
    const engine::Color before = link->text->color;
    ASSERT_TRUE(click("CheckReferalLink"));
    step(3);
    EXPECT_EQ(link->text->color.r, before.r);
    EXPECT_EQ(link->text->color.g, before.g);
}

TEST_F(Account, AudioTogglesFirstRunShowsAllOnAsItStoresThem) {
    // The two arrays run in parallel: keys[i] is the preference behind toggles[i], so a change of
    // order must be made in both.
    const char* keys[] = {"SaveAllMusic",     "SaveAllSounds",      "SaveMemoryMusic",
                          "SaveMemorySounds", "SaveTrainingSounds", "SaveTrainingMusic"};
    const char* toggles[] = {"AllMusic", "AllSounds", "MemoryMusic", "MemorySounds", "TrainingSounds", "TrainingMusic"};
    auto shown = [&](int i) { return find(std::string("Overlay/Settings/Panel/") + toggles[i])->toggle->is_on; };

    launch();
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(shown(i)) << toggles[i];
        // The default of -1 tells a stored 1 from a key that was never written.
        EXPECT_EQ(prefs().get_int(keys[i], -1), 1) << keys[i];
    }
    // Second run: the stored values are shown.
    prefs().set_int("SaveMemorySounds", 0);
    // Saved before the game is dropped, so the second launch finds the changed value.
    prefs().save();
    game_.reset();
    launch();
    // Index 3 is MemorySounds, the one set to 0 above; the other five must still be on.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(shown(i), i != 3) << toggles[i];
}

TEST_F(Account, NotificationChannelIsRegisteredAndPermissionAsked) {
    launch();
    const engine::platform::NotificationChannel* ch = game().notifications().channel("kivo");
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->name, "Kivo World");
    EXPECT_EQ(ch->description, "Notifications for state of kivo");
    EXPECT_EQ(ch->importance, engine::platform::Importance::High);
    ASSERT_NE(notifications_sink, nullptr);
    EXPECT_EQ(notifications_sink->permission_requests, 1);
}

TEST_F(Account, NotificationsCreatedWithinFiveSecondsBothFireFiveSecondsAfterCreation) {
    launch();
    auto& service = game().notificationService();
    service.CreateNotification("Hungry", "Your kivo wants a snack");
    run_for(2);
    service.CreateNotification("Bored", "Your kivo wants to play");
    // The clock stands at 4.9 s, just short of the first one's 5 s.
    run_for(2.9);
    EXPECT_TRUE(notifications_sink->delivered.empty());
    run_for(0.2);  // 5.1 s after the first
    ASSERT_EQ(notifications_sink->delivered.size(), 1u);
    EXPECT_EQ(notifications_sink->delivered[0].notification.title, "Hungry");
    EXPECT_EQ(notifications_sink->delivered[0].notification.text, "Your kivo wants a snack");
    EXPECT_EQ(notifications_sink->delivered[0].notification.channel, "kivo");
    // Now at 7.1 s: the second was created at 2 s and is due at 7 s, so it neither fires along
    // with the first nor is replaced by it.
    run_for(2);
    ASSERT_EQ(notifications_sink->delivered.size(), 2u);
    EXPECT_EQ(notifications_sink->delivered[1].notification.title, "Bored");
}

TEST_F(Account, TestWalletScreenRunsThePairingRequestAlone) {
    launch();
    ASSERT_TRUE(click("SettingsButton"));
    ASSERT_TRUE(click("OpenTestWallet"));
    ASSERT_TRUE(find("Overlay/TestWallet")->active_in_hierarchy());
    engine::scene::Object* progress = find("Overlay/TestWallet/Panel/Progress");
    ASSERT_TRUE(click("TestWallet", false));
    // A prefix test: rfind limited to position 0 returns 0 only when the text starts with these
    // words.
    EXPECT_EQ(progress->text->content.rfind("step 6 wc:", 0), 0u) << progress->text->content;
    ASSERT_EQ(wallet.pairing_requests.size(), 1u);
    EXPECT_EQ(wallet.pairing_requests[0].aud, "http://localhost:8080/login");
    // The nonce is empty because this screen asks the server for none, as the empty call list at
    // the end confirms.
    EXPECT_EQ(wallet.pairing_requests[0].nonce, "");
    EXPECT_EQ(wallet.opened_uris.size(), 1u);
    EXPECT_EQ(progress->text->content.find("symKey=0011"), std::string::npos);  // the key is not shown
    step(10);
    EXPECT_EQ(progress->text->content, "step 8 did:pkh:eip155:1:" + wallet.address);
    for (const char* s : {"UseWallet", "step 1", "step 5", "step 7 " , "step 10 "})
        EXPECT_TRUE(logged(std::string("TestWallet: ") + s)) << s;
    // Not part of the game flow: no server call, no sign-in.
    EXPECT_TRUE(server->calls.empty());
    EXPECT_FALSE(game_started());
}

// What the headless driver's --type and --tap do: typing into a field by its name, and a finger
// lifted over a button at its place on the screen.
TEST_F(Account, TypedLinkAndATapOnCheckSendTheCheck) {
    launch();
    EXPECT_FALSE(game().type_text("NoSuchField", "x"));
    ASSERT_TRUE(game().type_text("ReferalLink", "kivo friend"));
    engine::scene::Object* check = find("SignIn/Referal/CheckReferalLink");
    ASSERT_NE(check, nullptr);
    const engine::Vec2 at{867, 1584};  // the Check button on the 1080x1920 screen
    // The point is fixed in pixels, so this check makes a moved button fail here, with a clear
    // cause, instead of at the call count below.
    ASSERT_EQ(game().events().control_at(at), check);
    game().tap(at);
    step(3);
    ASSERT_EQ(server->count("rpcCheckReferalLink"), 1);
    EXPECT_EQ(server->last("rpcCheckReferalLink")->payload, "kivo+friend");
}

}  // namespace
}  // namespace kivo::testing
