#pragma once
// JSON-RPC 2.0 calls over the engine's HTTP client, awaitable on the main thread.
#include <chrono>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/async/completion.hpp"

namespace engine::net {
class HttpClient;
}

namespace engine::wallet {

// A failed wallet call: code is the JSON-RPC error code (4001 user rejected, 4100 unknown account,
// -32601 unknown method...), or 0 when the wallet could not be reached or answered nonsense.
class WalletError : public std::runtime_error {
public:
    WalletError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

class JsonRpcClient {
public:
    JsonRpcClient(net::HttpClient& http, std::string url, std::chrono::milliseconds timeout);
    // Requests still in flight fail with WalletError "wallet client closed".
    ~JsonRpcClient();
    JsonRpcClient(const JsonRpcClient&) = delete;
    JsonRpcClient& operator=(const JsonRpcClient&) = delete;

    // Completes with the call's "result" or fails with WalletError; resumes awaiters at the next pump.
    async::Completion<nlohmann::json> call(std::string_view method, const nlohmann::json& params);

    const std::string& url() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// True for an error meaning the endpoint has no such method (-32601, or nodes that say so in words).
bool is_method_missing(const WalletError& e);

}  // namespace engine::wallet
