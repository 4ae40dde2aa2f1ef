// The signing-in panel offers a way out: an unreachable wallet can be cancelled or tried again at
// once (the 20 s break still holds off a repeated press of the sign-in buttons), and the pairing
// route shows its URI as a QR code and as text to copy.
#include <gtest/gtest.h>

#include "engine/platform/clipboard.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/sprite.hpp"
#include "tests/support/game_fixture.hpp"

namespace kivo::testing {
namespace {

constexpr const char* kPanel = "SignIn/AutorizationField/Panel";

class Panel : public GameFixture {
protected:
    bool field_shown() { return find("SignIn/AutorizationField")->active_self(); }
    bool shown(const char* child) { return find(std::string(kPanel) + "/" + child)->active_self(); }
};

TEST_F(Panel, AnUnreachableWalletCanBeTriedAgainAtOnce) {
    wallet.provider = ScriptedWallet::Answer::Unreachable;
    launch();
    ASSERT_TRUE(click("CallAutorizationMetamask"));
    ASSERT_TRUE(step_until([&] { return shown("Retry"); }, 3)) << "no way out of a failed sign-in";
    EXPECT_TRUE(field_shown());
    EXPECT_TRUE(shown("Cancel"));
    const int connects = wallet.connects;
    nakama().CallAutorizationMetamask();  // the break still holds a repeated press
    step(3);
    EXPECT_EQ(wallet.connects, connects);
    wallet.provider = ScriptedWallet::Answer::Sign;
    ASSERT_TRUE(click("RetrySignIn"));  // within the 20 s: the panel's own retry goes at once
    ASSERT_TRUE(step_until([&] { return game_started(); }, 5));
    EXPECT_GT(wallet.connects, connects);
}

TEST_F(Panel, CancelClosesThePanelAndTheButtonsAnswerAgain) {
    wallet.provider = ScriptedWallet::Answer::Never;
    launch();
    ASSERT_TRUE(click("CallAutorizationMetamask"));
    run_for(1);
    ASSERT_TRUE(field_shown());
    ASSERT_TRUE(click("CancelSignIn"));
    step();
    EXPECT_FALSE(field_shown());
    EXPECT_FALSE(nakama().IsAutorization());
    wallet.provider = ScriptedWallet::Answer::Sign;
    ASSERT_TRUE(click("CallAutorizationMetamask"));  // long before the 20 s are over
    ASSERT_TRUE(step_until([&] { return game_started(); }, 5));
    // The cancelled attempt's break ends later without closing anything.
    run_for(20);
    EXPECT_TRUE(game_started());
}

TEST_F(Panel, ThePairingRouteShowsItsUriAsAQrCodeAndTextToCopy) {
    wallet.pairing = ScriptedWallet::Answer::Never;
    launch();
    ASSERT_TRUE(click("CallAutorization"));
    ASSERT_TRUE(step_until([&] { return shown("Pairing"); }, 3));
    ASSERT_EQ(wallet.opened_uris.size(), 1u);
    const std::string uri = wallet.opened_uris[0];
    const engine::scene::Object* qr = find(std::string(kPanel) + "/Pairing/Qr");
    ASSERT_NE(qr->image->sprite, nullptr);
    EXPECT_EQ(qr->image->sprite->path().rfind("generated:qr-", 0), 0u);
    const auto& raster = qr->image->sprite->raster(400, 400);
    ASSERT_GT(raster.width, 0);
    int dark = 0;
    for (auto px : raster.pixels) dark += (px & 0xff) < 0x80;
    EXPECT_GT(dark, raster.width * raster.height / 5) << "a QR code has many dark modules";
    const std::string shown_uri = find(std::string(kPanel) + "/Pairing/Uri")->text->content;
    EXPECT_EQ(uri.rfind(shown_uri.substr(0, 20), 0), 0u) << shown_uri;
    ASSERT_TRUE(click("CopyPairingUri"));
    EXPECT_EQ(engine::platform::clipboard_text(), uri);
}

}  // namespace
}  // namespace kivo::testing
