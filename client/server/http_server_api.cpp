/*
 * Offers the ServerApi calls over the engine's Nakama client. Each request method awaits the
 * matching client call and turns a NakamaError into a ServerError with the same status, code and
 * message; other exceptions pass through unchanged, and NakamaConnection takes those as a lost
 * connection. Requests go through the HttpClient handed in, which Poll drives and Busy asks about.
 */
#include "client/server/http_server_api.hpp"

#include "engine/net/http_client.hpp"
#include "engine/net/nakama_client.hpp"

namespace kivo::server {

namespace {

// engine/net's Nakama client, with its error replies turned into ServerError.
class HttpServerApi final : public ServerApi {
public:
    // The HTTP key is kept here because settings() does not put it in the client's settings;
    // RpcHttpKey passes it with each call.
    HttpServerApi(const Endpoint& e, engine::net::HttpClient& http)
        : http_(&http), httpKey_(e.httpKey), client_(http, settings(e)) {}

    engine::async::Task<engine::net::Session> AuthenticateCustom(std::string id, Vars vars, bool create) override {
        try {
            std::string no_username;
            // The await has to stay inside the try: an error raised while the request runs would
            // otherwise miss the catch.
            co_return co_await client_.authenticate_custom(std::move(id), create, no_username, std::move(vars));
        } catch (const engine::net::NakamaError& e) {
            throw ServerError(e.http_status(), e.code(), e.message());
        }
    }

    engine::async::Task<engine::net::Session> SessionRefresh(engine::net::Session session) override {
        try {
            engine::net::Vars none;
            co_return co_await client_.session_refresh(std::move(session), std::move(none));
        } catch (const engine::net::NakamaError& e) {
            throw ServerError(e.http_status(), e.code(), e.message());
        }
    }

    engine::async::Task<void> SessionLogout(engine::net::Session session) override {
        try {
            co_await client_.session_logout(std::move(session));
        } catch (const engine::net::NakamaError& e) {
            throw ServerError(e.http_status(), e.code(), e.message());
        }
    }

    engine::async::Task<std::string> Rpc(engine::net::Session session, std::string id, std::string payload) override {
        // NakamaConnection refreshes before calling; this copy only carries the token.
        try {
            std::optional<std::string> p;
            // An empty payload leaves the optional unset, so the client is told there is none
            // rather than given empty text.
            if (!payload.empty()) p = std::move(payload);
            co_return co_await client_.rpc(session, std::move(id), std::move(p));
        } catch (const engine::net::NakamaError& e) {
            throw ServerError(e.http_status(), e.code(), e.message());
        }
    }

    engine::async::Task<std::string> RpcHttpKey(std::string id, std::string body, std::string content_type) override {
        try {
            engine::net::RequestBody b{std::move(content_type), std::move(body)};
            // A copy, since the key is moved into the call and the member must serve later ones.
            std::string key = httpKey_;
            co_return co_await client_.rpc_http_key(std::move(key), std::move(id), std::move(b), true);
        } catch (const engine::net::NakamaError& e) {
            throw ServerError(e.http_status(), e.code(), e.message());
        }
    }

    void Poll() override { http_->poll(); }
    // Asks the shared HttpClient, so requests started through it elsewhere count too.
    bool Busy() const override { return http_->in_flight() > 0; }

private:
    // Static, because it runs in the initializer list before client_ exists.
    static engine::net::NakamaSettings settings(const Endpoint& e) {
        engine::net::NakamaSettings s;
        s.scheme = e.scheme;
        s.host = e.host;
        s.port = e.port;
        s.server_key = e.serverKey;
        return s;
    }

    engine::net::HttpClient* http_;
    std::string httpKey_;
    engine::net::NakamaClient client_;
};

}  // namespace

std::shared_ptr<ServerApi> make_http_server_api(const Endpoint& endpoint, engine::net::HttpClient& http) {
    return std::make_shared<HttpServerApi>(endpoint, http);
}

}  // namespace kivo::server
