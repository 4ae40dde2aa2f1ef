#pragma once
// EIP-1193 provider client ("MetaMask" in the game's sign-in): connect, connected flag, selected
// address, request(method, params), and an event when the wallet has authorised the app. Talks
// JSON-RPC over HTTP to kivo-wallet by default; any EIP-1193 node endpoint can stand in.
// Non-blocking: replies arrive through the frame loop's HTTP poll; events fire on the main thread.
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "engine/async/completion.hpp"
#include "engine/wallet/json_rpc.hpp"

namespace engine::wallet {

struct ProviderSettings {
    std::string url = "http://127.0.0.1:7545/";  // the local kivo-wallet
    // Long enough for a person to approve on the wallet's side.
    std::chrono::milliseconds timeout{120000};
    // Nodes without personal_sign (ganache, geth's eth namespace) sign EIP-191 through eth_sign(address, data).
    bool eth_sign_fallback = true;
};

class Eip1193Provider {
public:
    // The HTTP client must outlive the provider.
    Eip1193Provider(net::HttpClient& http, ProviderSettings settings = {});
    ~Eip1193Provider();
    Eip1193Provider(const Eip1193Provider&) = delete;
    Eip1193Provider& operator=(const Eip1193Provider&) = delete;

    // Asks quietly (eth_accounts) whether the app is already authorised; if so the provider becomes
    // connected and on_authorized fires. Failures only log.
    void initialize();
    // eth_requestAccounts (eth_accounts where the endpoint lacks it). On success: connected, the selected
    // address set, on_authorized fired, and the completion yields the address. Failure: on_error, and the
    // completion fails with WalletError.
    async::Completion<std::string> connect();

    bool connected() const;
    // The wallet's first account as it reported it ("" until connected).
    const std::string& selected_address() const;

    // Any wallet method; the result is the JSON-RPC "result". personal_sign is put in the standard
    // order [message, address] whichever order it is given in, a text message is sent 0x-hex encoded,
    // and where personal_sign is missing the same EIP-191 signature is asked for with eth_sign.
    async::Completion<nlohmann::json> request(const std::string& method, const nlohmann::json& params);

    // Fires once, when the provider becomes connected (through initialize() or connect()).
    std::function<void()> on_authorized;
    // A failed connect().
    std::function<void(const WalletError&)> on_error;
    // Destroying the provider fails every unsettled completion with WalletError "wallet client closed".

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace engine::wallet
