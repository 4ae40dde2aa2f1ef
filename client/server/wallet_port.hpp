#pragma once
// The two wallet routes as the sign-in flow sees them: a pairing-URI authentication client
// (WalletConnect-style) and an EIP-1193 provider (MetaMask-style). engine/wallet implements
// them against kivo-wallet; scenario tests script them.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/async/task.hpp"

namespace kivo::server {

// The wallet could not be reached at all (not running, wrong address); the sign-in screen says so.
class WalletUnreachable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct AuthRequestParams {
    std::string aud, domain, chain_id, nonce, type, statement;
};

// A signed CACAO payload: the fields the sign-in record is built from.
struct SignedAuth {
    std::string iss;  // "did:pkh:eip155:1:0xABC..."
    std::string aud, domain, statement, iat, nonce;
    std::string signature;
};

class PairingAuthClient {
public:
    virtual ~PairingAuthClient() = default;
    std::function<void(const std::string&)> on_request_seen;  // the wallet took the request
    std::function<void(const SignedAuth&)> on_response;
    std::function<void(const std::string&)> on_error;
    // Sends the request; the result is the pairing URI for the wallet to open. The events
    // fire later, from the frame's pump. Throws WalletUnreachable when there is no wallet.
    virtual engine::async::Task<std::string> Request(AuthRequestParams params) = 0;
};

struct AppMetadata {
    std::string name, description, url, icon;
};

struct PairingOptions {
    std::string project_id;
    AppMetadata metadata;
};

class Eip1193Provider {
public:
    virtual ~Eip1193Provider() = default;
    std::function<void()> on_authorized;  // after connect() succeeds
    std::function<void(const std::string&)> on_unreachable;  // a connect found no wallet
    virtual void Initialize() {}
    virtual bool IsConnected() const = 0;
    virtual std::string SelectedAddress() const = 0;
    // Starts connecting (eth_requestAccounts); on_authorized fires when the wallet agreed.
    virtual void Connect() = 0;
    // A JSON-RPC request; the result's JSON text. Throws WalletUnreachable when there is no wallet.
    virtual engine::async::Task<std::string> Request(std::string method, std::vector<std::string> params) = 0;
};

// How the game gets its wallet layers: a new pairing client per run of the route.
struct WalletPorts {
    std::function<std::unique_ptr<PairingAuthClient>(const PairingOptions&)> make_pairing;
    std::unique_ptr<Eip1193Provider> provider;
    // Hands a URI to the system (the wallet app takes pairing URIs).
    std::function<bool(const std::string&)> open_uri;
};

}  // namespace kivo::server
