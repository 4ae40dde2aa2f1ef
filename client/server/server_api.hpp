#pragma once
// What the client needs of the game server, as its one seam: every system reaches the server
// through NakamaConnection, which holds one of these. The program's speaks the Nakama HTTP API
// over engine/net (http_server_api.hpp); scenario tests script tests/support's ScriptedServer.
// A new RPC needs nothing here: it is an id and a payload through Rpc().
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/async/task.hpp"
#include "engine/net/session.hpp"

namespace kivo::server {

// The server answered, with an error (a Nakama error body or a non-2xx status). Anything
// else that ends a call (no connection, timeout, an unreadable reply) is another exception.
class ServerError : public std::runtime_error {
public:
    ServerError(int status, int code, const std::string& message)
        : std::runtime_error(message), status_(status), code_(code) {}
    int status() const noexcept { return status_; }
    int code() const noexcept { return code_; }

private:
    int status_;
    int code_;
};

// Ordered text variables of custom authentication (the order is part of the sign-in record).
using Vars = std::vector<std::pair<std::string, std::string>>;

class ServerApi {
public:
    virtual ~ServerApi() = default;

    // POST /v2/account/authenticate/custom?create=... ; no user name.
    virtual engine::async::Task<engine::net::Session> AuthenticateCustom(std::string id, Vars vars, bool create) = 0;
    // POST /v2/account/session/refresh with the session's refresh token.
    virtual engine::async::Task<engine::net::Session> SessionRefresh(engine::net::Session session) = 0;
    // POST /v2/session/logout with the session's token and refresh token.
    virtual engine::async::Task<void> SessionLogout(engine::net::Session session) = 0;
    // /v2/rpc/{id} with the session's bearer token: the reply payload text.
    virtual engine::async::Task<std::string> Rpc(engine::net::Session session, std::string id, std::string payload) = 0;
    // /v2/rpc/{id}?http_key=...&unwrap= without a session: the raw reply body.
    virtual engine::async::Task<std::string> RpcHttpKey(std::string id, std::string body, std::string content_type) = 0;

    // Once per frame (step 2): delivers replies that arrived.
    virtual void Poll() {}
    // True while calls are in flight (a headless run waits for them in real time).
    virtual bool Busy() const { return false; }
};

}  // namespace kivo::server
