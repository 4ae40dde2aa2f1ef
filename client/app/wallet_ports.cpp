/*
 * Joins the engine's wallet clients to the wallet interfaces that the server code expects. Two
 * adapters each own an engine client, forward calls to it, and turn its callbacks and errors into
 * the server's types; error code 0 becomes WalletUnreachable and other wallet errors pass through
 * unchanged. The factory at the end creates the provider at once, but gives out a function that
 * makes a new pairing client on each call.
 */
#include "client/app/wallet_ports.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "engine/platform/uri.hpp"
#include "engine/wallet/wallet.hpp"

namespace kivo::core {

namespace {

std::string with_slash(std::string url) {
    if (url.empty() || url.back() != '/') url += '/';
    return url;
}

class PairingAdapter final : public server::PairingAuthClient {
public:
    // The engine callbacks capture this, so the adapter must stay at one address. Each outer
    // callback is tested when the event arrives, so it may be set after construction or left
    // empty.
    PairingAdapter(engine::net::HttpClient& http, engine::wallet::PairingSettings s) : impl_(http, std::move(s)) {
        impl_.on_request_seen = [this] {
            if (on_request_seen) on_request_seen("the wallet took the request");
        };
        impl_.on_response = [this](const engine::wallet::Cacao& c) {
            if (!on_response) return;
            // Filled by position: the order here must follow the fields of SignedAuth, as most are
            // plain text and a swap could compile unnoticed.
            on_response(server::SignedAuth{c.p.iss, c.p.aud, c.p.domain, c.p.statement, c.p.iat, c.p.nonce, c.s.s});
        };
        impl_.on_error = [this](const engine::wallet::AuthError& e) {
            if (on_error) on_error(std::to_string(e.code) + " " + e.message);
        };
    }
    engine::async::Task<std::string> Request(server::AuthRequestParams p) override {
        engine::wallet::AuthRequestParams q{p.aud, p.domain, p.chain_id, p.nonce, p.type, p.statement};
        std::string uri;
        try {
            uri = co_await impl_.request(q);
        } catch (const engine::wallet::WalletError& e) {
            if (e.code() == 0) throw server::WalletUnreachable(e.what());
            throw;
        }
        co_return uri;
    }

private:
    engine::wallet::PairingAuthClient impl_;
};

class ProviderAdapter final : public server::Eip1193Provider {
public:
    ProviderAdapter(engine::net::HttpClient& http, engine::wallet::ProviderSettings s) : impl_(http, std::move(s)) {
        // Only a connection the player asked for signs in: an app authorised from an earlier
        // run must not start a sign-in by itself at start-up.
        impl_.on_authorized = [this] {
            if (connect_requested_ && on_authorized) {
                // Cleared before the callback runs, so one Connect leads to at most one sign-in,
                // and a Connect made inside the callback keeps its own request.
                connect_requested_ = false;
                on_authorized();
            }
        };
        impl_.on_error = [this](const engine::wallet::WalletError& e) {
            spdlog::warn("browser wallet: {}", e.what());
            // Code 0: no wallet answered at all.
            if (e.code() == 0 && connect_requested_ && on_unreachable) on_unreachable(e.what());
            // Any error ends the pending request; a later authorisation is then ignored until
            // Connect is called again.
            connect_requested_ = false;
        };
    }
    void Initialize() override { impl_.initialize(); }
    bool IsConnected() const override { return impl_.connected(); }
    std::string SelectedAddress() const override { return impl_.selected_address(); }
    void Connect() override {
        // Set before the call, so a callback that fires during connect() already finds the
        // request.
        connect_requested_ = true;
        (void)impl_.connect();
    }
    engine::async::Task<std::string> Request(std::string method, std::vector<std::string> params) override {
        nlohmann::json p = nlohmann::json::array();
        // Each parameter goes out as a JSON string, even when its text is itself JSON.
        for (auto& s : params) p.push_back(s);
        nlohmann::json r;
        try {
            r = co_await impl_.request(method, p);
        } catch (const engine::wallet::WalletError& e) {
            if (e.code() == 0) throw server::WalletUnreachable(e.what());
            throw;
        }
        // The result is JSON text, so a string answer keeps its quotes and the caller has to parse
        // it.
        co_return r.dump();
    }

private:
    engine::wallet::Eip1193Provider impl_;
    bool connect_requested_ = false;
};

}  // namespace

server::WalletPorts default_wallet_ports(const server::ConnectionSettings& settings, engine::net::HttpClient& http) {
    // Replaces any earlier claim on "wc"; Game drops it when it goes.
    engine::wallet::install_pairing_uri_handler(http, {with_slash(settings.walletUrl), ""});
    server::WalletPorts p;
    std::string url = with_slash(settings.walletUrl);
    // The URL is captured by value because the local ends with this function; the HTTP client is
    // captured by reference.
    p.make_pairing = [&http, url](const server::PairingOptions& o) -> std::unique_ptr<server::PairingAuthClient> {
        engine::wallet::PairingSettings s;
        s.relay_url = url;
        s.project_id = o.project_id;
        s.metadata = {o.metadata.description, o.metadata.url, o.metadata.icon, o.metadata.name};
        return std::make_unique<PairingAdapter>(http, std::move(s));
    };
    engine::wallet::ProviderSettings ps;
    ps.url = url;
    p.provider = std::make_unique<ProviderAdapter>(http, ps);
    p.open_uri = [](const std::string& uri) { return engine::platform::open_uri(uri); };
    return p;
}

}  // namespace kivo::core
