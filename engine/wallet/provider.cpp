/*
 * Connects to a wallet over JSON-RPC, remembers the first account it reports, and forwards method
 * calls to it. initialize() and connect() both feed their account lists to accounts_arrived(),
 * which updates the address and the connected flag. Work with more than one step runs as
 * coroutines in the provider's scope, and their completions are tracked so the destructor can
 * settle them. For both connecting and signing, an endpoint that lacks the first method is asked
 * again with an older one.
 */
#include "engine/wallet/provider.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "engine/async/scope.hpp"
#include "engine/eth/eth.hpp"

namespace engine::wallet {
using nlohmann::json;

struct Eip1193Provider::Impl {
    Eip1193Provider* owner;
    // Has to precede rpc, whose initialiser reads the URL and timeout from this member once s has
    // been moved from.
    ProviderSettings settings;
    JsonRpcClient rpc;
    async::Scope scope;  // the provider's own operations end with it
    bool connected = false;
    std::string address;
    // Completions handed out and not yet settled: failed when the provider goes, so no awaiter hangs.
    std::vector<async::Completion<std::string>> open_connects;
    // Holds personal_sign completions only; other methods go straight to rpc, which fails its own
    // pending calls when destroyed.
    std::vector<async::Completion<json>> open_requests;

    template <class C>
    static void track(std::vector<C>& open, const C& c) {
        // Settled completions are dropped on each new call, so the list does not grow with every
        // call ever made.
        std::erase_if(open, [](const C& x) { return x.done(); });
        open.push_back(c);
    }

    Impl(Eip1193Provider* o, net::HttpClient& http, ProviderSettings s)
        : owner(o), settings(std::move(s)), rpc(http, settings.url, settings.timeout) {}

    void accounts_arrived(const json& accounts) {
        if (!accounts.is_array() || accounts.empty() || !accounts[0].is_string())
            throw WalletError(4100, "the wallet returned no account");
        // Address and flag are set before on_authorized fires, so the callback can read both. A
        // later connect() may change the address but does not fire the event again.
        address = accounts[0].get<std::string>();
        bool first = !connected;
        connected = true;
        spdlog::info("wallet authorised the app for {}", address);
        if (first && owner->on_authorized) owner->on_authorized();
    }

    void fail(const WalletError& e) {
        spdlog::warn("wallet: {}", e.what());
        if (owner->on_error) owner->on_error(e);
    }
};

Eip1193Provider::Eip1193Provider(net::HttpClient& http, ProviderSettings settings)
    : impl_(std::make_shared<Impl>(this, http, std::move(settings))) {}
Eip1193Provider::~Eip1193Provider() {
    // Coroutines hold a raw Impl pointer, so they are ended first; the completions they would have
    // settled are then failed below.
    impl_->scope.clear();
    auto closed = std::make_exception_ptr(WalletError(0, "wallet client closed"));
    for (auto& c : impl_->open_connects) c.set_exception(closed);
    for (auto& c : impl_->open_requests) c.set_exception(closed);
}

bool Eip1193Provider::connected() const { return impl_->connected; }
const std::string& Eip1193Provider::selected_address() const { return impl_->address; }

void Eip1193Provider::initialize() {
    Impl* self = impl_.get();
    auto op = [](Impl* self) -> async::Task<void> {
        try {
            json accounts = co_await self->rpc.call("eth_accounts", json::array());
            // An empty list simply means the app is not authorised yet, so it is neither logged
            // nor treated as an error.
            if (accounts.is_array() && !accounts.empty()) self->accounts_arrived(accounts);
        } catch (const WalletError& e) {
            spdlog::info("wallet not ready yet: {}", e.what());
        }
    };
    async::spawn(self->scope, op(self), "wallet initialize");
}

async::Completion<std::string> Eip1193Provider::connect() {
    async::Completion<std::string> done;
    auto op = [](Impl* self, async::Completion<std::string> done) -> async::Task<void> {
        try {
            json accounts;
            // A co_await is not allowed inside a catch handler, so the handler only sets this flag
            // and the second call is made after it.
            bool missing = false;
            try {
                accounts = co_await self->rpc.call("eth_requestAccounts", json::array());
            } catch (const WalletError& e) {
                if (!is_method_missing(e)) throw;
                missing = true;
            }
            // Plain nodes have no permission step: their unlocked accounts are the answer.
            if (missing) accounts = co_await self->rpc.call("eth_accounts", json::array());
            // Throws when there is no usable account, which takes the same path as a refused call:
            // on_error, then a failed completion.
            self->accounts_arrived(accounts);
            done.set_value(self->address);
        } catch (const WalletError& e) {
            self->fail(e);
            done.set_exception(std::current_exception());
        }
    };
    Impl::track(impl_->open_connects, done);
    async::spawn(impl_->scope, op(impl_.get(), done), "wallet connect");
    return done;
}

async::Completion<json> Eip1193Provider::request(const std::string& method, const json& params) {
    if (method != "personal_sign") return impl_->rpc.call(method, params);

    async::Completion<json> done;
    json p = params;
    // Parameters of any other shape are sent unchanged.
    if (p.is_array() && p.size() >= 2 && p[0].is_string() && p[1].is_string()) {
        std::string a = p[0], b = p[1];
        // Swaps only when the order is unambiguous; if both strings look like addresses, they stay
        // as given.
        if (eth::is_address(a) && !eth::is_address(b)) std::swap(p[0], p[1]);
        std::string msg = p[0];
        // Text is encoded, so "hi" becomes 0x6869, and so is a string that starts with 0x but is
        // not valid hex. Valid 0x hex is passed on as it is.
        if (msg.rfind("0x", 0) != 0 || !eth::from_hex(msg)) p[0] = eth::to_hex(std::string_view(msg));
    }
    auto op = [](Impl* self, json p, async::Completion<json> done) -> async::Task<void> {
        try {
            json sig;
            bool missing = false;
            try {
                sig = co_await self->rpc.call("personal_sign", p);
            } catch (const WalletError& e) {
                // Only a missing method leads to eth_sign; a user's rejection is rethrown, so the
                // wallet is not asked a second time.
                if (!self->settings.eth_sign_fallback || !is_method_missing(e) || !p.is_array() || p.size() < 2) throw;
                missing = true;
            }
            if (missing) {
                // Node-style eth_sign is [address, data] and applies the same EIP-191 prefix.
                json swapped = json::array();
                swapped.push_back(p[1]);
                swapped.push_back(p[0]);
                sig = co_await self->rpc.call("eth_sign", swapped);
            }
            done.set_value(std::move(sig));
        } catch (...) {
            // Catches every exception type, so that whatever goes wrong reaches the awaiter.
            // Unlike connect(), this does not fire on_error.
            done.set_exception(std::current_exception());
        }
    };
    Impl::track(impl_->open_requests, done);
    async::spawn(impl_->scope, op(impl_.get(), std::move(p), done), "personal_sign");
    return done;
}

}  // namespace engine::wallet
