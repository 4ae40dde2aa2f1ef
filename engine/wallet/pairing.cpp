/*
 * Runs a wallet sign-in through a relay and routes pairing URIs to a wallet. request() publishes
 * the auth request, derives a proof from the symKey in the returned URI, hands the URI to the
 * caller, and then polls the topic's status in the same coroutine until it is approved, rejected
 * or fails. Only one request is live per client: a newer one ends the older coroutine and fails
 * its completion. Separately, install_pairing_uri_handler() registers what happens when a "wc" URI
 * is opened: start a program, or post the URI over JSON-RPC.
 */
#include "engine/wallet/pairing.hpp"

#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <stdexcept>

#include "engine/async/scope.hpp"
#include "engine/eth/eth.hpp"
#include "engine/platform/uri.hpp"

namespace engine::wallet {
using nlohmann::json;

// An issuer without a colon is returned whole; "did:pkh:eip155:1:0xab" gives "0xab".
std::string Cacao::address() const {
    auto colon = p.iss.rfind(':');
    return colon == std::string::npos ? p.iss : p.iss.substr(colon + 1);
}

std::string new_guid() {
    std::array<uint8_t, 16> b;
    eth::random_bytes(b);
    // Sets the version nibble to 4, so 0xa7 becomes 0x47; the next line forces the top two bits to
    // 10, so 0xff becomes 0xbf.
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
    std::string h = eth::to_hex(b, false);
    // Cuts the 32 digits into groups of 8-4-4-4-12; the offsets hold only for hex without a 0x
    // prefix.
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string app_name(std::string_view prefix) { return std::string(prefix) + " - " + new_guid(); }

bool is_project_id(std::string_view id) {
    if (id.size() != 32) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

namespace {
// A missing key and a value that is not a string both read as empty, so callers need just one test
// for a required field.
std::string text(const json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The symKey parameter of a pairing URI ("wc:<topic>@2?...&symKey=<hex>"); empty when absent.
std::string sym_key_of(std::string_view uri) {
    const auto q = uri.find('?');
    if (q == std::string_view::npos) return {};
    std::string_view query = uri.substr(q + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        // For the last parameter amp is npos, and substr then takes the whole rest. In
        // "relay=x&symKey=12" the second pass returns "12".
        const auto part = query.substr(0, amp);
        if (part.starts_with("symKey=")) return std::string(part.substr(7));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

// Checks shape only: p and s must be objects, and the issuer and signature must not be empty. The
// header is optional, and other absent fields come back as empty strings.
Cacao read_cacao(const json& j) {
    if (!j.is_object() || !j.contains("p") || !j["p"].is_object() || !j.contains("s") || !j["s"].is_object())
        throw WalletError(0, "the wallet's response is not a CACAO");
    Cacao c;
    if (j.contains("h") && j["h"].is_object()) c.h.t = text(j["h"], "t");
    const json& p = j["p"];
    c.p = {text(p, "iss"), text(p, "aud"), text(p, "domain"), text(p, "statement"),
           text(p, "version"), text(p, "nonce"), text(p, "iat")};
    c.s = {text(j["s"], "t"), text(j["s"], "s")};
    if (c.p.iss.empty() || c.s.s.empty()) throw WalletError(0, "the wallet's CACAO lacks its issuer or signature");
    return c;
}
}  // namespace

struct PairingAuthClient::Impl {
    PairingAuthClient* owner;
    // Must stay declared before rpc: members are initialised in declaration order, and rpc reads
    // its URL and timeout from here after s has been moved from.
    PairingSettings settings;
    JsonRpcClient rpc;
    async::Scope watch;  // the poll loop of the current request
    async::Completion<std::string> open_request;  // failed if we go before the relay answered

    Impl(PairingAuthClient* o, net::HttpClient& http, PairingSettings s)
        : owner(o), settings(std::move(s)), rpc(http, settings.relay_url, settings.timeout) {}

    void error(int code, std::string message) {
        spdlog::warn("wallet sign-in: {}", message);
        if (owner->on_error) owner->on_error(AuthError{code, std::move(message)});
    }

    // The relay answers the status only to whoever proves to hold the pairing's symKey.
    static async::Task<void> watch_topic(Impl* self, std::string topic, std::string proof) {
        // Keeps on_request_seen to one call per watch, though later polls may go on reporting
        // seen.
        bool seen = false;
        for (;;) {
            // Waits before the first look too. The delay takes seconds, so 250 ms becomes 0.25.
            co_await async::delay_real(std::chrono::duration<double>(self->settings.poll_interval).count());
            json status;
            try {
                json params = json::array();
                params.push_back(topic);
                params.push_back(proof);
                status = co_await self->rpc.call("wc_authStatus", params);
            } catch (const WalletError& e) {
                self->error(e.code(), e.what());  // unknown topic (expired) or relay gone: the request is over
                co_return;
            }
            std::string state;
            if (status.is_object()) state = text(status, "status");
            // Handled ahead of the state, so a wallet that fetched and approved between two polls
            // still triggers on_request_seen before on_response.
            if (!seen && status.is_object() && status.value("seen", false)) {
                seen = true;
                if (self->owner->on_request_seen) self->owner->on_request_seen();
            }
            if (state == "approved") {
                Cacao cacao;
                try {
                    // If "response" is absent, operator[] yields null, which read_cacao() refuses,
                    // so the watch ends in on_error.
                    cacao = read_cacao(status["response"]);
                } catch (const WalletError& e) {
                    self->error(0, e.what());
                    co_return;
                }
                if (self->owner->on_response) self->owner->on_response(cacao);
                co_return;
            }
            if (state == "rejected") {
                // These defaults stand when the status carries no error object; otherwise each
                // field present there replaces its default. Any state other than approved or
                // rejected leads to another poll.
                int code = 4001;
                std::string message = "the wallet rejected the sign-in";
                if (const json& e = status["error"]; e.is_object()) {
                    code = e.value("code", code);
                    message = e.value("message", message);
                }
                self->error(code, message);
                co_return;
            }
        }
    }
};

PairingAuthClient::PairingAuthClient(net::HttpClient& http, PairingSettings settings) {
    // Throws before impl_ is set; the destructor, which dereferences impl_, does not run for an
    // object whose constructor threw.
    if (!is_project_id(settings.project_id))
        throw std::invalid_argument("relay project id must be 32 lowercase hexadecimal characters");
    impl_ = std::make_shared<Impl>(this, http, std::move(settings));
}
PairingAuthClient::~PairingAuthClient() {
    // The coroutine holds a raw Impl pointer and calls the owner's callbacks, so it is ended
    // before either goes away.
    impl_->watch.clear();
    impl_->open_request.set_exception(std::make_exception_ptr(WalletError(0, "wallet client closed")));
}

const PairingSettings& PairingAuthClient::settings() const { return impl_->settings; }

async::Completion<std::string> PairingAuthClient::request(const AuthRequestParams& params) {
    async::Completion<std::string> done;
    const auto& m = impl_->settings.metadata;
    json req = {{"aud", params.aud},
                {"domain", params.domain},
                {"chainId", params.chain_id},
                {"nonce", params.nonce},
                {"type", params.type},
                {"statement", params.statement},
                {"projectId", impl_->settings.project_id},
                {"metadata", {{"name", m.name}, {"description", m.description}, {"url", m.url}, {"icons", {m.icon}}}}};
    // Everything is passed as a parameter rather than captured: parameters are kept in the
    // coroutine frame, while captures would die with this local lambda when request() returns.
    auto op = [](Impl* self, json req, async::Completion<std::string> done) -> async::Task<void> {
        json published;
        std::string proof;
        try {
            json params = json::array();
            params.push_back(req);
            published = co_await self->rpc.call("wc_authRequest", params);
            if (!published.is_object() || text(published, "uri").empty() || text(published, "topic").empty())
                throw WalletError(0, "wc_authRequest: the relay answered without a pairing URI");
            // The proof needs both the URI's symKey and the topic; without it no status could be
            // asked for, so the request fails before the caller gets a URI.
            auto made = eth::pairing_status_proof(sym_key_of(text(published, "uri")), text(published, "topic"));
            if (!made) throw WalletError(0, "wc_authRequest: the relay's pairing URI has no usable symKey");
            proof = std::move(*made);
        } catch (const WalletError& e) {
            // A failure to publish is reported through the completion alone; on_error is for
            // failures after the URI was delivered.
            spdlog::warn("wallet sign-in: {}", e.what());
            done.set_exception(std::current_exception());
            co_return;
        }
        done.set_value(text(published, "uri"));
        // Awaited inside this coroutine, so clearing watch ends publishing and polling alike.
        co_await Impl::watch_topic(self, text(published, "topic"), std::move(proof));
    };
    // The old coroutine is stopped and its completion failed before open_request is overwritten,
    // since afterwards nothing here could reach that completion for a caller still awaiting it.
    impl_->watch.clear();
    impl_->open_request.set_exception(std::make_exception_ptr(WalletError(0, "replaced by a newer request")));
    impl_->open_request = done;
    async::spawn(impl_->watch, op(impl_.get(), std::move(req), done), "wallet auth request");
    return done;
}

void install_pairing_uri_handler(net::HttpClient& http, PairingUriHandlerSettings settings) {
    std::string program = settings.wallet_program;
    if (program.empty()) {
        std::error_code ec;
        // With the error_code overload a failed lookup does not throw; ec is tested below and the
        // handler falls back to posting.
        auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        auto beside = self.parent_path() / "kivo-wallet";
        // Only the program found beside the executable is tested for execute permission; a
        // configured wallet_program is used as given.
        if (!ec && ::access(beside.c_str(), X_OK) == 0) program = beside.string();
    }
    if (!program.empty()) {
        platform::register_scheme_handler("wc", [program, url = settings.wallet_url](std::string_view uri) {
            // The URI carries the pairing's symKey: in the environment, not on the command line.
            return platform::spawn_detached(program, {"open", "--wallet", url}, {"KIVO_PAIRING_URI=" + std::string(uri)});
        });
        return;
    }
    // No program: hand the URI to the wallet's endpoint ourselves; the poster lives with the handler.
    struct Poster {
        JsonRpcClient rpc;
        // Declared after rpc so that it is destroyed first, ending the coroutines that use rpc.
        async::Scope scope;
        Poster(net::HttpClient& h, const std::string& url) : rpc(h, url, std::chrono::milliseconds(15000)) {}
    };
    auto poster = std::make_shared<Poster>(http, settings.wallet_url);
    platform::register_scheme_handler("wc", [poster](std::string_view uri) {
        auto op = [](Poster* p, std::string uri) -> async::Task<void> {
            try {
                json params = json::array();
                params.push_back(uri);
                co_await p->rpc.call("wc_pair", params);
            } catch (const WalletError& e) {
                spdlog::warn("wallet did not take the pairing URI: {}", e.what());
            }
        };
        // The URI is copied into a string because the view need not outlive this handler call,
        // while the coroutine may.
        async::spawn(poster->scope, op(poster.get(), std::string(uri)), "wc_pair");
        // Means the post was started, not that the wallet accepted it; a later refusal is only
        // logged.
        return true;
    });
}

}  // namespace engine::wallet
