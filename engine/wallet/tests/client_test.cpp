// Both client layers against the real kivo-wallet: the provider route and the pairing-URI round trip.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/async/scope.hpp"
#include "engine/eth/eth.hpp"
#include "engine/platform/uri.hpp"
#include "engine/wallet/wallet.hpp"
#include "engine/wallet/tests/frame_loop.hpp"
#include "walletd/tests/wallet_process.hpp"

using namespace engine;
using namespace engine::testing;
// The dev wallet (walletd's test process) is this client's peer.
using kivo::testing::kTestAddress;
using kivo::testing::WalletProcess;
using nlohmann::json;

namespace {

// Drives the provider and pairing clients against a kivo-wallet process. A wallet call returns a
// completion; wait spawns a capture task for it in the shared scope and runs the frame loop until
// a value or an error arrives. Provider tests read most answers from those completions, while
// pairing tests get only the URI that way: opening it passes the request to the wallet, and the
// outcome comes back through the client's callbacks, which are set before the request is made.
struct ClientFixture : ::testing::Test {
    net::HttpClient http;
    async::Scope scope;
    // Cleared before any member is destroyed, so http still exists while the tasks are let go.
    ~ClientFixture() override { scope.clear(); }

    template <class T>
    Result<T> wait(async::Completion<T> c) {
        Result<T> r;
        async::spawn(scope, capture(c, &r));
        EXPECT_TRUE(run_until(http, [&] { return r.done(); }));
        return r;
    }

    // The relay is the wallet process itself, whose URL the tests also give to the URI handler.
    // The project id has 32 lowercase hex digits because the client's constructor throws on
    // malformed ones, as the last test checks.
    wallet::PairingSettings pairing_settings(const std::string& url) {
        wallet::PairingSettings s;
        s.relay_url = url;
        s.project_id = "0123456789abcdef0123456789abcdef";
        s.metadata = {"Kivo", "http://localhost:8080", "http://localhost:8080/icon.png", wallet::app_name("Kivo")};
        s.poll_interval = std::chrono::milliseconds(20);
        return s;
    }
    // The nonce must stay alphanumeric, or the relay refuses the request and wait returns an error
    // in place of the URI.
    wallet::AuthRequestParams request_params() {
        return {"https://localhost:8080/login", "localhost:8080", "eip155:1", "a1b2c3d4e5f6g7h8", "eip4361",
                "This is a text to client"};
    }
};

}  // namespace

TEST_F(ClientFixture, ProviderConnectsAndSignsTheSignInMessage) {
    WalletProcess w;
    wallet::Eip1193Provider provider(http, {w.url()});
    int authorised = 0;
    provider.on_authorized = [&] { ++authorised; };
    EXPECT_FALSE(provider.connected());

    auto addr = wait(provider.connect());
    ASSERT_TRUE(addr.value) << addr.error.value_or("");
    EXPECT_EQ(*addr.value, kTestAddress);
    EXPECT_TRUE(provider.connected());
    EXPECT_EQ(provider.selected_address(), kTestAddress);
    EXPECT_EQ(authorised, 1);

    // The route's own order: [selected address, message].
    std::string message = eth::build_siwe_message(eth::eip1193_siwe("kivo.local", provider.selected_address(), "n0nce"));
    auto sig = wait(provider.request("personal_sign", json::array({provider.selected_address(), message})));
    ASSERT_TRUE(sig.value) << sig.error.value_or("");
    EXPECT_EQ(eth::recover_personal(message, sig.value->get<std::string>()), kTestAddress);

    auto chain = wait(provider.request("eth_chainId", json::array()));
    // An unset optional compares unequal to any json, so a failed call fails here without being
    // dereferenced.
    EXPECT_EQ(chain.value, json("0x1"));
    // The address is not the one the wallet granted, which it answers with 4100, unauthorized in
    // EIP-1193.
    auto bad = wait(provider.request("personal_sign", json::array({"m", "0x000000000000000000000000000000000000dEaD"})));
    EXPECT_EQ(bad.code, 4100) << bad.error.value_or("");

    // A second provider sees the grant at initialise.
    wallet::Eip1193Provider again(http, {w.url()});
    bool fired = false;
    again.on_authorized = [&] { fired = true; };
    // No connect follows: the address has to come from the permission the first provider obtained,
    // and the callback's flag ends the wait.
    again.initialize();
    EXPECT_TRUE(run_until(http, [&] { return fired; }));
    EXPECT_EQ(again.selected_address(), kTestAddress);
}

TEST_F(ClientFixture, ProviderRejectionAndUnreachableWallet) {
    WalletProcess w(false);
    // The refusal is written ahead of the request, so the wallet can read it as soon as it asks.
    w.process().write_stdin("n\n");
    wallet::Eip1193Provider provider(http, {w.url()});
    std::optional<wallet::WalletError> seen;
    provider.on_error = [&](const wallet::WalletError& e) { seen = e; };
    auto r = wait(provider.connect());
    EXPECT_EQ(r.code, 4001) << r.error.value_or("");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->code(), 4001);
    EXPECT_FALSE(provider.connected());

    wallet::Eip1193Provider nowhere(http, {"http://127.0.0.1:1/"});
    auto n = wait(nowhere.connect());
    // No wallet replied, so there is no wallet code. Since 0 is also Result's initial value, the
    // text check below is what shows that an error arrived.
    EXPECT_EQ(n.code, 0);
    EXPECT_NE(n.error.value_or("").find("not reachable"), std::string::npos) << n.error.value_or("");
}

TEST_F(ClientFixture, DestroyedProviderFailsWhatIsStillWaiting) {
    WalletProcess w(false);  // nobody answers on its terminal: the signature stays pending
    // Declared outside the block because the capture task writes to it after the provider is gone.
    Result<json> sig;
    {
        wallet::Eip1193Provider provider(http, {w.url()});
        async::spawn(scope, capture(provider.request("personal_sign", json::array({"m", kTestAddress})), &sig));
        run_until(http, [] { return false; }, std::chrono::seconds(0));
    }
    ASSERT_TRUE(run_until(http, [&] { return sig.done(); }));
    EXPECT_NE(sig.error.value_or("").find("wallet client closed"), std::string::npos) << sig.error.value_or("");
}

TEST_F(ClientFixture, PairingRoundTripThroughTheOpenUriHandler) {
    WalletProcess w;
    // Both ways of delivering the URI: `kivo-wallet open` and a direct post.
    for (std::string program : {std::string(KIVO_WALLET_BIN), std::string("/nonexistent/kivo-wallet-nowhere")}) {
        SCOPED_TRACE(program);
        // rfind with position 0 matches only a prefix, so the second path gives 0 and is not
        // handed over as a program, while KIVO_WALLET_BIN is passed on.
        wallet::install_pairing_uri_handler(http, {w.url(), program.rfind("/nonexistent", 0) == 0 ? "" : program});
        wallet::PairingAuthClient client(http, pairing_settings(w.url()));
        bool seen = false;
        std::optional<wallet::Cacao> cacao;
        std::optional<wallet::AuthError> error;
        client.on_request_seen = [&] { seen = true; };
        client.on_response = [&](const wallet::Cacao& c) { cacao = c; };
        client.on_error = [&](const wallet::AuthError& e) { error = e; };

        auto uri = wait(client.request(request_params()));
        ASSERT_TRUE(uri.value) << uri.error.value_or("");
        EXPECT_EQ(uri.value->rfind("wc:", 0), 0u);
        ASSERT_TRUE(platform::open_uri(*uri.value));
        // Stops on either outcome, so a refusal ends the wait at once; if cacao is then unset,
        // error must be set and its message can be read.
        ASSERT_TRUE(run_until(http, [&] { return cacao || error; }));
        ASSERT_TRUE(cacao) << error->message;
        EXPECT_TRUE(seen);
        EXPECT_EQ(cacao->address(), kTestAddress);
        EXPECT_EQ(cacao->h.t, "eip4361");
        EXPECT_EQ(cacao->s.t, "eip191");
        // The server's check: rebuild the message from the fields the client sends, recover the signer.
        auto rebuilt = eth::siwe_from_auth_vars(cacao->address(), cacao->p.aud, cacao->p.domain, cacao->p.statement,
                                                cacao->p.iat, cacao->p.nonce);
        EXPECT_EQ(eth::recover_personal(eth::build_siwe_message(rebuilt), cacao->s.s), kTestAddress);
    }
    platform::uri_opener().unregister_scheme_handler("wc");
}

TEST_F(ClientFixture, PairingRejectionAndRelayErrors) {
    WalletProcess w(false);
    w.process().write_stdin("n\n");
    wallet::install_pairing_uri_handler(http, {w.url(), KIVO_WALLET_BIN});
    wallet::PairingAuthClient client(http, pairing_settings(w.url()));
    std::optional<wallet::AuthError> error;
    bool responded = false;
    client.on_response = [&](const wallet::Cacao&) { responded = true; };
    client.on_error = [&](const wallet::AuthError& e) { error = e; };
    auto uri = wait(client.request(request_params()));
    ASSERT_TRUE(uri.value);
    ASSERT_TRUE(platform::open_uri(*uri.value));
    ASSERT_TRUE(run_until(http, [&] { return error.has_value(); }));
    EXPECT_EQ(error->code, 4001);
    EXPECT_FALSE(responded);

    // A request the relay refuses fails its completion with the relay's reason.
    auto params = request_params();
    params.nonce = "not alphanumeric!";
    auto refused = wait(client.request(params));
    EXPECT_EQ(refused.code, -32602);
    EXPECT_NE(refused.error.value_or("").find("alphanumeric"), std::string::npos);
    platform::uri_opener().unregister_scheme_handler("wc");
}

TEST(PairingSettings, ProjectIdAndNames) {
    net::HttpClient http;
    // The three non-empty ids each break one rule: uppercase digits, 31 characters in place of 32,
    // and a g that is not hex.
    for (const char* bad : {"", "0123456789ABCDEF0123456789abcdef", "0123456789abcdef0123456789abcde", "g123456789abcdef0123456789abcdef"}) {
        wallet::PairingSettings s;
        s.project_id = bad;
        EXPECT_THROW(wallet::PairingAuthClient(http, s), std::invalid_argument) << bad;
    }
    std::string name = wallet::app_name("Kivo");
    ASSERT_EQ(name.size(), 4 + 3 + 36u);
    EXPECT_EQ(name.substr(0, 7), "Kivo - ");
    std::string guid = name.substr(7);
    // Eight digits, a dash, four digits and a dash put the version digit at index 14. Its
    // four-digit group and one more dash put the variant digit at 19, where a random GUID has 8,
    // 9, a or b.
    EXPECT_EQ(guid[14], '4');
    EXPECT_NE(std::string("89ab").find(guid[19]), std::string::npos);
    EXPECT_NE(guid, wallet::new_guid());
}
