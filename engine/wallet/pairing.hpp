#pragma once
// Pairing-URI authentication client (the game's "WalletConnect" route). The client publishes an
// EIP-4361 auth request to the relay (kivo-wallet by default), gets a pairing URI back for the OS to
// open, then watches the relay: request seen, then a signed CACAO or an error. Non-blocking; events
// fire on the main thread. Pairings live in memory only.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/async/completion.hpp"
#include "engine/wallet/json_rpc.hpp"

namespace engine::wallet {

struct AppMetadata {
    std::string description;
    std::string url;    // the site address
    std::string icon;   // one icon address
    std::string name;   // see app_name()
};

struct PairingSettings {
    std::string relay_url = "http://127.0.0.1:7545/";  // the local kivo-wallet
    std::string project_id;                            // 32 lowercase hex characters
    AppMetadata metadata;
    std::chrono::milliseconds poll_interval{250};  // real time between looks at the relay
    std::chrono::milliseconds timeout{15000};      // per relay call
};

struct AuthRequestParams {
    std::string aud, domain, chain_id = "eip155:1", nonce, type = "eip4361", statement;
};

// The signed answer: CAIP-74 CACAO with an EIP-4361 payload and an EIP-191 signature.
struct Cacao {
    struct Header {
        std::string t;
    } h;
    struct Payload {
        std::string iss, aud, domain, statement, version, nonce, iat;
    } p;
    struct Signature {
        std::string t, s;
    } s;
    // The address part of the issuer DID: the text after its last colon.
    std::string address() const;
};

struct AuthError {
    int code = 0;  // 4001 when the user rejected
    std::string message;
};

// A random RFC 4122 version-4 GUID, lower-case.
std::string new_guid();
// prefix + " - " + a new GUID.
std::string app_name(std::string_view prefix);
// 32 lowercase hexadecimal characters.
bool is_project_id(std::string_view id);

class PairingAuthClient {
public:
    // Throws std::invalid_argument when the project id is not 32 lowercase hex characters.
    // The HTTP client must outlive this object; destroying it stops watching.
    PairingAuthClient(net::HttpClient& http, PairingSettings settings);
    ~PairingAuthClient();
    PairingAuthClient(const PairingAuthClient&) = delete;
    PairingAuthClient& operator=(const PairingAuthClient&) = delete;

    // Publishes the request. Completes with the pairing URI ("wc:…") or fails with WalletError; afterwards
    // the events below report the wallet's progress. A new request replaces the watch on an older one.
    async::Completion<std::string> request(const AuthRequestParams& params);

    std::function<void()> on_request_seen;             // the wallet fetched the request
    std::function<void(const Cacao&)> on_response;     // signed
    std::function<void(const AuthError&)> on_error;    // rejected, expired, relay failure

    const PairingSettings& settings() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// Claims the "wc" scheme on the platform URI opener so opening a pairing URI reaches the development
// wallet: runs `<wallet_program> open --wallet <url>` with the URI in $KIVO_PAIRING_URI (argument vector,
// no shell; the environment because the URI holds a key and arguments are readable by all) when a program is
// given or found next to the running executable as "kivo-wallet"; otherwise posts the URI to the
// wallet's endpoint through the HTTP client (which must then outlive the handler).
struct PairingUriHandlerSettings {
    std::string wallet_url = "http://127.0.0.1:7545/";
    std::string wallet_program;  // "" → next to the executable, else post directly
};
void install_pairing_uri_handler(net::HttpClient& http, PairingUriHandlerSettings settings = {});

}  // namespace engine::wallet
