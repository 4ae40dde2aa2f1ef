/*
 * Posts each JSON-RPC 2.0 call over HTTP and turns the outcome into a completion that yields the
 * reply's result or fails with WalletError. call() enters the sent request in pending; the HTTP
 * callback takes it out and settles the completion, and the destructor cancels and fails what is
 * left. Errors sent by the endpoint pass through reply_error(), and is_method_missing() lets
 * callers pick out those that justify trying another method.
 */
#include "engine/wallet/json_rpc.hpp"
#include "common/json_depth.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "engine/net/http_client.hpp"

namespace engine::wallet {
using nlohmann::json;

struct JsonRpcClient::Impl {
    net::HttpClient& http;
    std::string url;
    std::chrono::milliseconds timeout;
    uint64_t next_id = 1;
    // Keyed by the HTTP client's request id, which cancel() needs, not by the JSON-RPC id from
    // next_id.
    std::map<net::RequestId, async::Completion<json>> pending;
    Impl(net::HttpClient& h, std::string u, std::chrono::milliseconds t) : http(h), url(std::move(u)), timeout(t) {}
};

JsonRpcClient::JsonRpcClient(net::HttpClient& http, std::string url, std::chrono::milliseconds timeout)
    : impl_(std::make_shared<Impl>(http, std::move(url), timeout)) {}

JsonRpcClient::~JsonRpcClient() {
    for (auto& [id, done] : impl_->pending) {
        impl_->http.cancel(id);
        done.set_exception(std::make_exception_ptr(WalletError(0, "wallet client closed")));
    }
}

const std::string& JsonRpcClient::url() const { return impl_->url; }

// For eth_accounts, {"code": 4001, "message": "denied"} becomes code 4001 with text "eth_accounts:
// denied (4001)"; an error that is not an object becomes "eth_accounts: error (0)".
static WalletError reply_error(std::string_view method, const json& e) {
    int code = 0;
    std::string message = "error";
    if (e.is_object()) {
        if (e.contains("code") && e["code"].is_number_integer()) code = e["code"].get<int>();
        if (e.contains("message") && e["message"].is_string()) message = e["message"].get<std::string>();
    }
    return WalletError(code, std::string(method) + ": " + message + " (" + std::to_string(code) + ")");
}

async::Completion<json> JsonRpcClient::call(std::string_view method, const json& params) {
    async::Completion<json> done;
    net::HttpRequest req;
    req.method = "POST";
    req.url = impl_->url;
    req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    uint64_t id = impl_->next_id++;
    // Invalid UTF-8 is replaced, because the default handler would throw here, outside the try
    // block, instead of failing the completion.
    req.body = json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
    req.timeout = impl_->timeout;
    // A weak reference keeps an unfinished request from prolonging Impl's life.
    std::weak_ptr<Impl> weak = impl_;
    std::string name(method);
    // The request id exists only once send() returns, after the callback was built, so both share
    // this box.
    std::shared_ptr<net::RequestId> rid = std::make_shared<net::RequestId>(0);
    try {
        *rid = impl_->http.send(std::move(req), [weak, done, name, id, rid](net::HttpOutcome&& out) mutable {
            if (auto self = weak.lock()) self->pending.erase(*rid);
            if (!out.ok()) {
                done.set_exception(std::make_exception_ptr(
                    WalletError(0, name + ": wallet not reachable: " + std::string(out.error->what()))));
                return;
            }
            json body = common::parse_json_bounded<json>(out.response.body);
            if (body.is_discarded() || !body.is_object()) {
                done.set_exception(std::make_exception_ptr(WalletError(
                    0, name + ": the wallet answered HTTP " + std::to_string(out.response.status) + " without a JSON-RPC reply")));
                return;
            }
            // Checked before the id, so an error reply with a null id still reports its own code
            // and message. A null error counts as none.
            if (body.contains("error") && !body["error"].is_null()) {
                done.set_exception(std::make_exception_ptr(reply_error(name, body["error"])));
                return;
            }
            // A missing id reads as null and fails the comparison, as does "7" for 7. A null
            // result is still a success.
            if (!body.contains("result") || body.value("id", json()) != json(id)) {
                done.set_exception(std::make_exception_ptr(WalletError(0, name + ": malformed JSON-RPC reply")));
                return;
            }
            done.set_value(std::move(body["result"]));
        });
        impl_->pending.emplace(*rid, done);
    } catch (const std::exception& e) {
        done.set_exception(std::make_exception_ptr(WalletError(0, name + ": " + e.what())));
    }
    return done;
}

bool is_method_missing(const WalletError& e) {
    if (e.code() == -32601) return true;
    std::string_view m = e.what();
    // The clipped "ethod not found" matches both "Method" and "method".
    return m.find("does not exist") != std::string_view::npos || m.find("not available") != std::string_view::npos ||
           m.find("not supported") != std::string_view::npos || m.find("ethod not found") != std::string_view::npos;
}

}  // namespace engine::wallet
