#pragma once
// The Nakama HTTP API subset: custom authentication with the wallet proof, session refresh,
// RPC by session or HTTP key, health check; Nakama's status codes and error bodies.
#include <functional>
#include <memory>

#include "backend/auth/jwt.hpp"
#include "backend/config/settings.hpp"
#include "backend/game/registry.hpp"
#include "backend/http/server.hpp"
#include "backend/store/store.hpp"

namespace kivo::server {

class Workers;

// What one answered request was, for metrics and the request log.
struct RequestRecord {
    std::string_view route;  // "rpc", "authenticate", "refresh", "healthcheck", "other"
    std::string_view rpc_id; // the registered id for RPC calls, else empty
    int status = 0;
    int code = 0;            // the Nakama/gRPC code of an error reply, 0 on success
    double seconds = 0;      // from routing to the reply
};
using RequestObserver = std::function<void(const RequestRecord&)>;

class NakamaApi {
public:
    NakamaApi(const Settings& settings, Store& store, const Registry& registry, const Content& content,
              RequestObserver observer = {});
    ~NakamaApi();
    // Answers through reply, exactly once, from this thread or a store/worker thread: the I/O
    // thread never waits on the store.
    void handle(const http::Request& req, http::Reply reply) const;
    // Waits for the answer (tests, benchmarks).
    http::Response handle(const http::Request& req) const;
    // Finishes the sign-in work in flight; call after the HTTP server has stopped.
    void shutdown();
    // Drops what this process remembers of the account, so its next call reads the store (the
    // operator console after a ban or sign-out).
    void forget_account(const std::string& user_id) const;

private:
    using Answer = std::function<void(http::Response, std::string_view rpc_id, int code)>;  // code -1: read it from the body
    void routed(const http::Request& req, const Answer& reply) const;
    http::Response authenticate_custom(const http::Request& req, const std::map<std::string, std::string>& query) const;
    http::Response refresh(const http::Request& req) const;
    // backend/api/account.cpp: log-out and the account (each waits on the store; sign-in workers).
    http::Response logout(const http::Request& req) const;
    http::Response get_account(const http::Request& req) const;
    http::Response update_account(const http::Request& req) const;
    struct Caller;
    // The balances as Nakama's wallet member (a JSON object as text); nullopt without pet rules.
    std::optional<std::string> wallet_json(Transaction& tx, const std::string& user_id, std::int64_t now) const;
    // The Bearer session of a route other than RPC, checked against the store (account, ban,
    // sign-out, log-out); nullopt with `error` set when it does not hold.
    std::optional<Caller> caller(const http::Request& req, http::Response& error) const;
    void rpc(const http::Request& req, std::string_view id, const std::map<std::string, std::string>& query,
             bool has_unwrap, const Answer& reply) const;

    const Settings& settings_;
    Store& store_;
    const Registry& registry_;
    const Content& content_;
    std::unique_ptr<TokenCache> sessions_;
    std::unique_ptr<Workers> signin_workers_;  // sign-in waits on the store and checks signatures
    struct AccountsSeen;
    std::unique_ptr<AccountsSeen> accounts_seen_;
    RequestObserver observer_;
    struct PetReader;
    std::unique_ptr<PetReader> pets_;  // the balances GET /v2/account names as the wallet
};

// Percent-decoding ('+' is a space when plus_is_space). nullopt on a broken escape.
std::optional<std::string> url_decode(std::string_view s, bool plus_is_space);
// The gRPC code of a function error → HTTP status.
int http_status_for(int grpc_code);

// Why a username cannot be taken (Nakama's rules, and none that reads as a wallet address or a
// referral code, so nobody poses as one in support or search); nullopt when it can.
std::optional<std::string> username_refusal(std::string_view username);

// Whether `origin` is one the settings allow a browser page to call from.
bool cors_allowed(const std::vector<std::string>& allowed, std::string_view origin);

}  // namespace kivo::server
