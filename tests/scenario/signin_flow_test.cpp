// Sign-in scenarios: the real game scene, headless, with the scripted server and wallet.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/eth/siwe.hpp"
#include "engine/net/session.hpp"
#include "engine/scene/components.hpp"
#include "engine/tween/easing.hpp"
#include "tests/support/game_fixture.hpp"

namespace kivo::testing {
namespace {

using Ids = std::vector<std::string>;
// Server calls of a full wallet sign-in, in order, for both the browser and the pairing route.
// Tests compare the whole list, so an added, dropped or reordered call on the way to the game
// start fails them; a refreshed session makes just refresh and rpcAddReferal instead.
const Ids kWalletSignIn{"getnonce", "authenticate", "rpcTest", "rpcGetNft", "rpcChangeClothInCloset", "rpcAddReferal"};

// A test scripts the server and wallet, launches, stores tokens if it needs them and then presses
// a sign-in button. Tokens stored after launch still count, because the route is chosen at the
// press.
class SignIn : public GameFixture {
protected:
    // Stores a session that expires the given number of seconds from now; a negative value makes
    // one that has already expired. Without a refresh token argument it makes one good for 30
    // days, so the session's age alone decides the route. The kept copies let a test tell whether
    // sign-in overwrote the stored values.
    void store_tokens(std::int64_t session_expires_in, std::string refresh = "") {
        const auto now = engine::net::unix_now();
        stored_token = ScriptedServer::make_token(now + session_expires_in);
        stored_refresh = refresh.empty() ? ScriptedServer::make_token(now + 30 * 24 * 3600) : refresh;
        prefs().set_string("AuthToken", stored_token);
        prefs().set_string("RefreshToken", stored_refresh);
    }
    bool field_shown() { return find("SignIn/AutorizationField")->active_self(); }
    // The calls up to the game start (the started game's own systems call more).
    Ids signin_ids() const {
        // Cuts after the first rpcAddReferal and keeps that call. When sign-in never got that far
        // nothing is cut, so the list of a failed attempt also holds any later background calls.
        Ids all = server->ids();
        auto it = std::find(all.begin(), all.end(), "rpcAddReferal");
        if (it != all.end()) all.erase(it + 1, all.end());
        return all;
    }
    std::string stored_token, stored_refresh;
};

TEST_F(SignIn, BrowserWalletSignsInStoresTokensAndStartsTheGame) {
    launch();
    EXPECT_FALSE(find("Game")->active_self());
    sign_in();
    EXPECT_TRUE(find("Game")->active_self());
    EXPECT_FALSE(find("SignIn")->active_self());
    EXPECT_FALSE(field_shown());
    EXPECT_EQ(signin_ids(), kWalletSignIn);
    EXPECT_EQ(wallet.connects, 1);  // not connected at first: the authorised event ran the signing
    EXPECT_TRUE(game().ecsStartup().started());

    // The sign-in record, in order, and the message the wallet signed.
    const Call* auth = server->last("authenticate");
    ASSERT_NE(auth, nullptr);
    EXPECT_EQ(auth->account, wallet.address);
    // A standard EIP-4361 message: URI the sign-in origin, Issued At the time of signing.
    ASSERT_EQ(auth->vars.size(), 6u);
    // The signing time cannot be known beforehand, so it is read back from the call, held to
    // within 60 s of now, and then reused in the expected vars and message. The size check above
    // guards the index.
    const std::string iat = auth->vars[3].second;
    const auto signed_at = engine::eth::rfc3339_seconds(iat);
    ASSERT_TRUE(signed_at) << iat;
    EXPECT_LE(std::abs(*signed_at - engine::net::unix_now()), 60);
    server::Vars want{{"aud", "https://localhost:8080"}, {"domain", "kivo.local"}, {"statement", "Some statement"},
                      {"iat", iat},   {"nonce", server->nonce}, {"signature", wallet.signature}};
    EXPECT_EQ(auth->vars, want);
    ASSERT_EQ(wallet.provider_requests.size(), 1u);
    EXPECT_EQ(wallet.provider_requests[0].first, "personal_sign");
    // The wallet signs the exact text, so a changed line break or field order makes a different
    // message; the nonce and time must also match those sent to authenticate.
    const std::string message = "kivo.local wants you to sign in with your Ethereum account:\n" + wallet.address +
                                "\n\nSome statement\n\nURI: https://localhost:8080\nVersion: 1\nChain ID: 1\nNonce: " +
                                server->nonce + "\nIssued At: " + iat;
    EXPECT_EQ(wallet.provider_requests[0].second, (std::vector<std::string>{wallet.address, message}));
    EXPECT_TRUE(engine::eth::parse_siwe_message(message));
    // Sign-in's own outfit call comes first; the closet then loads the whole outfit.
    auto cloth = std::find_if(server->calls.begin(), server->calls.end(),
                              [](const Call& c) { return c.id == "rpcChangeClothInCloset"; });
    // The closet sends the same call id later on, so the first match is wanted here; last() could
    // return one of the closet's calls.
    ASSERT_NE(cloth, server->calls.end());
    EXPECT_EQ(cloth->payload, R"({"Type":"TShirt","Direction":0})");

    // Tokens are kept as secrets and never reach the log.
    const std::string token = prefs().get_string("AuthToken");
    EXPECT_EQ(token, nakama().Sessions().token());
    EXPECT_FALSE(prefs().get_string("RefreshToken").empty());
    EXPECT_TRUE(prefs().is_secret("AuthToken"));
    EXPECT_TRUE(prefs().is_secret("RefreshToken"));
    // The log does have a line with the words _session.AuthToken, as checked below, so this search
    // for the token's value catches a change that starts printing it there.
    for (auto& line : logs()) EXPECT_EQ(line.find(token), std::string::npos) << line;
    for (const char* line : {"Start", "nonce start", "AutorizationRequest", "AuthenticateCustomAsync after",
                             "_session.AuthToken", "safe tokens", "StartGame", "rpcAddReferal"})
        EXPECT_TRUE(logged(line)) << line;
}

TEST_F(SignIn, ConnectedBrowserWalletSignsAtOnce) {
    wallet.connected = true;
    sign_in();
    EXPECT_EQ(wallet.connects, 0);
    EXPECT_EQ(signin_ids(), kWalletSignIn);
}

TEST_F(SignIn, PairingRouteSendsTheRequestOpensTheUriAndSignsIn) {
    launch();
    ASSERT_TRUE(click("CallAutorization"));
    ASSERT_TRUE(step_until([&] { return game_started(); }));
    EXPECT_EQ(signin_ids(), kWalletSignIn);
    ASSERT_EQ(wallet.pairing_requests.size(), 1u);
    const auto& r = wallet.pairing_requests[0];
    EXPECT_EQ(r.aud, "https://localhost:8080/login");
    EXPECT_EQ(r.domain, "localhost:8080");
    EXPECT_EQ(r.chain_id, "eip155:1");
    EXPECT_EQ(r.nonce, server->nonce);
    EXPECT_EQ(r.type, "eip4361");
    EXPECT_EQ(r.statement, "This is a text to client");
    ASSERT_EQ(wallet.opened_uris.size(), 1u);
    EXPECT_EQ(wallet.opened_uris[0].rfind("wc:", 0), 0u);
    EXPECT_EQ(wallet.last_options.metadata.name.rfind("Kivo - ", 0), 0u);

    const Call* auth = server->last("authenticate");
    EXPECT_EQ(auth->account, wallet.address);  // the text after the issuer DID's last colon
    std::vector<std::string> keys;
    for (auto& [k, v] : auth->vars) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"aud", "domain", "statement", "iat", "nonce", "signature"}));
    EXPECT_TRUE(logged("OnPeerBOnAuthRequested"));
    // The pairing key never reaches the log.
    EXPECT_TRUE(logged("Open wallet    wc:"));
    for (auto& line : logs()) EXPECT_EQ(line.find("00112233445566778899aabbccddeeff"), std::string::npos) << line;
}

TEST_F(SignIn, PairingErrorEndsTheRouteAndTheButtonsWorkAgainAfterTheBreak) {
    wallet.pairing = ScriptedWallet::Answer::Error;
    launch();
    ASSERT_TRUE(click("CallAutorization"));
    run_for(5);
    EXPECT_TRUE(logged("OnPeerAOnAuthError"));
    EXPECT_FALSE(game_started());
    EXPECT_EQ(server->count("authenticate"), 0);
    // Together with the 5 s above this makes 20.1 s, just past the 20 s break that holds the
    // buttons.
    run_for(15.1);
    EXPECT_FALSE(field_shown());
    wallet.pairing = ScriptedWallet::Answer::Sign;
    ASSERT_TRUE(click("CallAutorization"));
    ASSERT_TRUE(step_until([&] { return game_started(); }));
    EXPECT_EQ(wallet.pairing_clients, 2);  // a new client on every run of the route
}

// Which tokens are stored decides whether the wallet is asked at all.
TEST_F(SignIn, StoredTokensDecideBetweenRefreshAndWallet) {
    // A null pointer leaves the key unset, an empty string stores an empty value, and other text
    // just asks for a generated token; its letters are not used.
    struct Case {
        const char* name;
        const char* auth;
        const char* refresh;
        bool wallet;
    };
    for (const Case& c : {Case{"none", nullptr, nullptr, true}, Case{"empty auth", "", "r", true},
                          Case{"empty refresh", "t", "", true}}) {
        SCOPED_TRACE(c.name);
        game_.reset();
        server = std::make_shared<ScriptedServer>();
        wallet = ScriptedWallet{};
        launch();
        // Sign-in stores its tokens, so those of the previous pass are cleared before this case
        // sets its own.
        prefs().delete_all();
        const auto now = engine::net::unix_now();
        // One minute of life is short enough to call for a refresh, so in the empty refresh case
        // the missing refresh token alone sends the player to the wallet.
        if (c.auth) prefs().set_string("AuthToken", *c.auth ? ScriptedServer::make_token(now + 60) : "");
        if (c.refresh) prefs().set_string("RefreshToken", *c.refresh ? ScriptedServer::make_token(now + 9999) : "");
        sign_in();
        EXPECT_EQ(server->count("refresh"), 0);
        EXPECT_EQ(signin_ids(), kWalletSignIn);
    }
}

TEST_F(SignIn, SessionExpiringWithinADayIsRefreshedWithoutTheWalletAndTokensStayAsStored) {
    launch();
    store_tokens(3600);  // one hour left
    ASSERT_TRUE(click("CallAutorizationMetamask"));
    ASSERT_TRUE(step_until([&] { return game_started(); }));
    EXPECT_EQ(signin_ids(), (Ids{"refresh", "rpcAddReferal"}));
    EXPECT_EQ(server->calls[0].token, stored_refresh);
    EXPECT_TRUE(wallet.provider_requests.empty());
    EXPECT_EQ(wallet.connects, 0);
    EXPECT_EQ(prefs().get_string("AuthToken"), stored_token);
    EXPECT_EQ(prefs().get_string("RefreshToken"), stored_refresh);
    EXPECT_NE(nakama().Sessions().token(), stored_token);  // the refreshed session is in use
}

TEST_F(SignIn, ExpiredSessionIsRefreshedToo) {
    launch();
    store_tokens(-60);
    ASSERT_TRUE(click("CallAutorization"));
    ASSERT_TRUE(step_until([&] { return game_started(); }));
    EXPECT_EQ(signin_ids(), (Ids{"refresh", "rpcAddReferal"}));
    EXPECT_TRUE(wallet.pairing_requests.empty());
}

TEST_F(SignIn, SessionValidForMoreThanADayGoesToTheWalletAndIsReplaced) {
    launch();
    // That is 259200 s left, above the one-day limit of 86400 s, so no refresh is made; the wallet
    // signs again and the new tokens replace the stored ones.
    store_tokens(3 * 24 * 3600);
    sign_in();
    EXPECT_EQ(server->count("refresh"), 0);
    EXPECT_EQ(signin_ids(), kWalletSignIn);
    EXPECT_NE(prefs().get_string("AuthToken"), stored_token);
    EXPECT_EQ(prefs().get_string("AuthToken"), nakama().Sessions().token());
}

TEST_F(SignIn, RefreshErrorReplyFallsBackToTheWallet) {
    // An error reply means the server was reached and refused the token, so the route goes on to
    // the wallet. A network failure, in the next test, stops it instead.
    server->on_refresh(Reply::fail(401, 16, "Refresh token invalid or expired."));
    launch();
    store_tokens(600);
    sign_in();
    EXPECT_TRUE(logged("not refresh"));
    Ids want{"refresh"};
    want.insert(want.end(), kWalletSignIn.begin(), kWalletSignIn.end());
    EXPECT_EQ(signin_ids(), want);
}

TEST_F(SignIn, RefreshNetworkFailureEndsTheRoute) {
    server->on_refresh(Reply::network_failure());
    launch();
    store_tokens(600);
    ASSERT_TRUE(click("CallAutorizationMetamask"));
    run_for(5);
    EXPECT_FALSE(game_started());
    Ids ids = signin_ids();
    // No rpcAddReferal was reached, so signin_ids() did not trim the list and the probes are still
    // in it.
    std::erase(ids, "rpcCheckReferalLink");  // the reachability probes of the offline banner
    EXPECT_EQ(ids, (Ids{"refresh"}));
    EXPECT_FALSE(logged("not refresh"));
    EXPECT_TRUE(wallet.provider_requests.empty());
}

TEST_F(SignIn, SecondPressWithinTheBreakDoesNothingAndThePanelHidesAfterTwentySeconds) {
    wallet.provider = ScriptedWallet::Answer::Never;  // the wallet never answers
    launch();
    ASSERT_TRUE(click("CallAutorizationMetamask"));
    EXPECT_TRUE(field_shown());
    EXPECT_TRUE(nakama().IsAutorization());
    run_for(2);
    // The panel covers the buttons; a scripted press goes straight to the entry points.
    nakama().CallAutorizationMetamask();
    nakama().CallAutorization();
    // At 19.8 s after the press the panel is still up; 0.3 s more brings it to 20.1 s and past the
    // break.
    run_for(17.8);
    EXPECT_TRUE(field_shown());
    EXPECT_EQ(server->count("getnonce"), 1);
    EXPECT_TRUE(wallet.pairing_requests.empty());
    run_for(0.3);
    EXPECT_FALSE(field_shown());
    EXPECT_FALSE(nakama().IsAutorization());
    EXPECT_FALSE(game_started());
    // After the break a press is taken again.
    ASSERT_TRUE(click("CallAutorization"));
    EXPECT_TRUE(field_shown());
    run_for(1);
    EXPECT_EQ(server->count("getnonce"), 2);
}

TEST_F(SignIn, LoadingRingSpinsAFullTurnEveryTwoSeconds) {
    wallet.provider = ScriptedWallet::Answer::Never;
    launch();
    ASSERT_TRUE(click("CallAutorizationMetamask", false));
    engine::scene::Object* ring = find("SignIn/AutorizationField/Panel/LoadingRing");
    EXPECT_FLOAT_EQ(ring->rotation.z, 0.f);
    // No easing is set on the turn: the tween default applies.
    run_for(1);
    EXPECT_NEAR(ring->rotation.z, -360.f * engine::tween::ease(engine::tween::kDefaultEase, 0.5f), 3.f);
    // 2.5 s in total is 0.5 s into the second turn, a quarter of its 2 s, hence the 0.25 below.
    run_for(1.5);  // restarted after the first turn
    EXPECT_NEAR(ring->rotation.z, -360.f * engine::tween::ease(engine::tween::kDefaultEase, 0.25f), 3.f);
    // After 12.5 s a ring that added up its turns would stand near -2250 degrees; restarting from
    // zero keeps it within one turn.
    run_for(10);
    EXPECT_LE(ring->rotation.z, 0.f);
    EXPECT_GE(ring->rotation.z, -360.f);
}

TEST_F(SignIn, ReferralTextIsSentAtGameStartEvenWhenEmpty) {
    for (std::string text : {"", "https://kivo.local/ref/ABC"}) {
        SCOPED_TRACE(text);
        game_.reset();
        server = std::make_shared<ScriptedServer>();
        wallet = ScriptedWallet{};
        launch();
        prefs().delete_all();
        // The field exists once the scene is loaded, and its text has to be set before the sign-in
        // that sends it.
        find("SignIn/Referal/ReferalLink")->input->set_text(text);
        sign_in();
        const Call* c = server->last("rpcAddReferal");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->payload, text);
    }
}

TEST_F(SignIn, FailedReferralCallLeavesTheGameUnstarted) {
    // The referral call is the last step before the game starts, so its failure leaves the sign-in
    // screen up and no world is created, although authentication succeeded.
    server->on("rpcAddReferal", Reply::fail(500, 13, "storage failure"));
    launch();
    ASSERT_TRUE(click("CallAutorizationMetamask"));
    run_for(5);
    EXPECT_FALSE(game_started());
    EXPECT_TRUE(find("SignIn")->active_self());
    EXPECT_EQ(game().world(), nullptr);
}

TEST_F(SignIn, AuthenticationErrorWithoutASessionStops) {
    server->on_authenticate(Reply::fail(401, 16, "sign-in proof rejected"));
    launch();
    ASSERT_TRUE(click("CallAutorizationMetamask"));
    run_for(5);
    EXPECT_TRUE(logged("catch    sign-in proof rejected"));
    EXPECT_EQ(signin_ids(), (Ids{"getnonce", "authenticate"}));
    EXPECT_FALSE(game_started());
    EXPECT_TRUE(prefs().get_string("AuthToken").empty());
}

TEST_F(SignIn, LateWalletAnswerAfterTheGameStartedIsIgnored) {
    wallet.frames = 30;  // the pairing wallet answers half a second later
    launch();
    ASSERT_TRUE(click("CallAutorization"));
    nakama().CallAutorizationMetamask();  // ignored: the break is on
    step(5);
    wallet.connected = true;
    // Starts the game directly, past the sign-in, while the pairing answer is still pending; the 2
    // s that follow give the 30-frame answer time to arrive.
    start_game();
    run_for(2);
    EXPECT_EQ(server->count("authenticate"), 0);
}

TEST_F(SignIn, CallsNearSessionExpiryShareOneRefresh) {
    server->session_lifetime = 120;  // inside the 5-minute margin from the start
    on_ecs_startup = [](core::EcsStartup& e) { e.set_schedule([](engine::ecs::Systems&) {}); };  // no other callers
    start_game();
    server->calls.clear();
    server->on("rpcPing", Reply::text("1"));
    int done = 0;
    // The tasks reach done through the lambda object, since a coroutine frame does not copy a
    // lambda's captures. The lambda therefore has to outlive them, which it does by being declared
    // before the scope.
    auto call = [&]() -> engine::async::Task<void> {
        std::string id = "rpcPing";
        co_await nakama().Rpc(id);
        ++done;
    };
    engine::async::Scope scope;
    // The three calls are spawned before the next frame is stepped, so they meet the same ageing
    // session together; one refresh has to serve them all, giving one refresh and three pings.
    for (int i = 0; i < 3; ++i) scope.spawn(call(), "ping");
    step(5);
    EXPECT_EQ(done, 3);
    EXPECT_EQ(server->count("refresh"), 1);
    EXPECT_EQ(server->count("rpcPing"), 3);
}

}  // namespace
}  // namespace kivo::testing
