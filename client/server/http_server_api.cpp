#include "client/server/http_server_api.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "engine/async/completion.hpp"
#include "engine/net/encoding.hpp"
#include "engine/net/http_client.hpp"

namespace kivo::server {

namespace {

using nlohmann::json;

class HttpServerApi final : public ServerApi {
public:
    HttpServerApi(const Endpoint& e, net::HttpClient& http) : e_(e), http_(&http), base_(e.base_url()) {}

    async::Task<net::Session> AuthenticateCustom(std::string id, Vars vars, bool create) override {
        json body;
        body["id"] = id;
        json v = json::object();
        for (auto& [k, val] : vars) v[k] = val;
        body["vars"] = std::move(v);
        std::string url = base_ + "/v2/account/authenticate/custom?create=" + (create ? "true" : "false");
        Call c{"POST", url, basic(e_.serverKey), body.dump(), "application/json"};
        net::HttpResponse r = co_await send(std::move(c));
        co_return session_from(r, "authenticate");
    }

    async::Task<net::Session> SessionRefresh(net::Session session) override {
        json body;
        body["token"] = session.refresh_token();
        body["vars"] = json::object();
        Call c{"POST", base_ + "/v2/account/session/refresh", basic(e_.serverKey), body.dump(), "application/json"};
        net::HttpResponse r = co_await send(std::move(c));
        co_return session_from(r, "session refresh");
    }

    async::Task<std::string> Rpc(net::Session session, std::string id, std::string payload) override {
        std::string url = base_ + "/v2/rpc/" + net::url_encode(id);
        Call c{"POST", url, "Bearer " + session.token(), json(payload).dump(), "application/json"};
        net::HttpResponse r = co_await send(std::move(c));
        json j = parse(r.body, "rpc " + id);
        if (!j.is_object()) throw std::runtime_error("rpc " + id + ": the reply is not an object");
        auto it = j.find("payload");
        if (it == j.end()) co_return std::string();
        if (!it->is_string()) throw std::runtime_error("rpc " + id + ": the reply payload is not text");
        co_return it->get<std::string>();
    }

    async::Task<std::string> RpcHttpKey(std::string id, std::string body, std::string content_type) override {
        std::string url = base_ + "/v2/rpc/" + net::url_encode(id) + "?http_key=" + net::url_encode(e_.httpKey) + "&unwrap=";
        Call c{"POST", url, "", std::move(body), content_type};
        net::HttpResponse r = co_await send(std::move(c));
        co_return std::move(r.body);
    }

    void Poll() override { http_->poll(); }
    bool Busy() const override { return http_->in_flight() > 0; }

private:
    static std::string basic(const std::string& key) { return "Basic " + net::base64_encode(key + ":"); }

    static json parse(const std::string& text, const std::string& what) {
        try {
            return json::parse(text);
        } catch (const json::exception&) {
            throw std::runtime_error(what + ": the reply is not JSON");
        }
    }

    static net::Session session_from(const net::HttpResponse& r, const std::string& what) {
        json j = parse(r.body, what);
        if (!j.is_object() || !j.contains("token") || !j["token"].is_string())
            throw std::runtime_error(what + ": the reply has no token");
        std::string refresh = j.value("refresh_token", std::string());
        return net::Session::restore(j["token"].get<std::string>(), refresh, j.value("created", false));
    }

    // Completes with the response of a 2xx status; a server error status becomes ServerError,
    // a failed transfer its HttpError.
    // (Arguments travel as one named value: GCC 12 mishandles temporaries in co_await.)
    struct Call {
        std::string method, url, auth, body, content_type;
    };
    async::Task<net::HttpResponse> send(Call c) {
        net::HttpRequest req;
        req.method = std::move(c.method);
        req.url = std::move(c.url);
        if (!c.auth.empty()) req.headers.emplace_back("Authorization", std::move(c.auth));
        req.headers.emplace_back("Content-Type", std::move(c.content_type));
        req.headers.emplace_back("Accept", "application/json");
        req.body = std::move(c.body);
        async::Completion<net::HttpOutcome> done;
        net::RequestId id = http_->send(std::move(req), [done](net::HttpOutcome&& o) mutable { done.set_value(std::move(o)); });
        net::HttpClient::Guard guard(*http_, id);  // a destroyed caller cancels the transfer
        net::HttpOutcome o = co_await done;
        guard.release();
        if (!o.ok()) throw *o.error;
        if (o.response.status < 200 || o.response.status >= 300) {
            int code = 0;
            std::string message = "HTTP status " + std::to_string(o.response.status);
            try {
                json j = json::parse(o.response.body);
                if (j.is_object()) {
                    code = j.value("code", 0);
                    if (j.contains("message") && j["message"].is_string()) message = j["message"].get<std::string>();
                }
            } catch (const json::exception&) {
            }
            throw ServerError(o.response.status, code, message);
        }
        co_return std::move(o.response);
    }

    Endpoint e_;
    net::HttpClient* http_;
    std::string base_;
};

}  // namespace

std::shared_ptr<ServerApi> make_http_server_api(const Endpoint& endpoint, net::HttpClient& http) {
    return std::make_shared<HttpServerApi>(endpoint, http);
}

}  // namespace kivo::server
