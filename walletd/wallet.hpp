#pragma once
// The wallet's JSON-RPC 2.0 engine, free of any transport: EIP-1193 methods for the provider route and
// the relay methods of the pairing-URI route. Single-threaded: call handle() and the approval callbacks'
// continuations on one thread.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/eth/eth.hpp"

namespace kivo::walletd {

// JSON-RPC error codes the wallet answers with (EIP-1193 and JSON-RPC 2.0).
namespace rpc_error {
inline constexpr int kParse = -32700, kInvalidRequest = -32600, kMethodNotFound = -32601, kInvalidParams = -32602,
                     kInternal = -32603;
inline constexpr int kUserRejected = 4001, kUnauthorized = 4100;
inline constexpr int kUnknownTopic = -32004;  // no pairing with that topic (or it expired)
inline constexpr int kBusy = -32005;          // too many pairings waiting
}  // namespace rpc_error

struct ApprovalRequest {
    enum class Kind { Connect, Sign, SignIn } kind;
    std::string title;  // one line: what is asked
    std::string text;   // the message to be signed, if any
};
// The approver answers every request exactly once, possibly later, by calling done on the wallet's thread.
using ApprovalDone = std::function<void(bool approved)>;
using Approver = std::function<void(const ApprovalRequest&, ApprovalDone done)>;

struct WalletOptions {
    std::chrono::seconds pairing_ttl{600};  // a pairing and its answer are kept this long
    size_t max_pairings = 256;
};

// "wc:<topic>@2?relay-protocol=irn&symKey=<hex>"
struct PairingUri {
    std::string topic, sym_key, relay_protocol;
};
std::string format_pairing_uri(const PairingUri& p);
// nullopt unless it is a version-2 pairing URI with a topic and a symKey.
std::optional<PairingUri> parse_pairing_uri(std::string_view uri);

// `kivo-wallet open URI` hands the URI to a running wallet with wc_pair: the request body, and the
// reply read back to the pairing topic (std::runtime_error carrying the wallet's error otherwise).
std::string pair_request_body(std::string_view uri);
std::string read_pair_reply(std::string_view body);

class Wallet {
public:
    Wallet(engine::eth::PrivateKey key, Approver approver, WalletOptions options = {});
    ~Wallet();
    Wallet(const Wallet&) = delete;
    Wallet& operator=(const Wallet&) = delete;

    const std::string& address() const;

    // One HTTP body (a request or a batch). done receives the reply body, possibly later (after an approval);
    // an empty text means there is nothing to answer (only notifications).
    void handle(std::string_view body, std::function<void(std::string)> done);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;  // shared with pending approvals, which may outlive a call
};

}  // namespace kivo::walletd
