/*
 * Plays the game's server and wallet inside a test, with outcomes set beforehand. Each server call
 * first appends a Call to calls, then reply_for chooses its Reply and answer parks it in pending_;
 * Poll counts parked replies down and completes the ones that are due, which lets the calling
 * coroutine go on. Account calls turn a successful reply into a new session and drop its text. The
 * wallet half works without Poll: its tasks wait on scheduler frames and report through callbacks
 * or exceptions, reading the ScriptedWallet they were built from. A test therefore has to drive
 * both Poll and the scheduler.
 */
#include "tests/support/scripted_server.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "engine/async/scheduler.hpp"
#include "engine/net/encoding.hpp"

namespace kivo::testing {

namespace {

// Turns standard base64 into the URL form used by JWTs: '+' becomes '-', '/' becomes '_', and the
// padding is cut. For example "{}" encodes to "e30=" and comes out as "e30".
std::string b64url(std::string_view s) {
    std::string b = engine::net::base64_encode(s);
    for (char& c : b) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!b.empty() && b.back() == '=') b.pop_back();
    return b;
}

// Zero or a negative count returns without suspending.
engine::async::Task<void> frames(int n) {
    for (int i = 0; i < n; ++i) co_await engine::async::next_frame();
}

// Nothing else holds this completion, so nothing can finish it and the awaiting coroutine stays
// suspended.
engine::async::Task<void> forever() {
    engine::async::Completion<> never;
    co_await never;
}

}  // namespace

Reply Reply::text(std::string reply) {
    Reply r;
    r.body = [reply = std::move(reply)](const std::string&) { return reply; };
    return r;
}
Reply Reply::fn(std::function<std::string(const std::string&)> f) {
    Reply r;
    r.body = std::move(f);
    return r;
}
Reply Reply::fail(int status, int code, std::string message) {
    Reply r;
    r.error.emplace(status, code, message);
    return r;
}
Reply Reply::network_failure(std::string message) {
    Reply r;
    r.network = std::move(message);
    return r;
}
Reply Reply::hang() {
    Reply r;
    r.never = true;
    return r;
}

ScriptedServer::ScriptedServer() {
    // Account replies live outside table_; an empty text is enough, since only success or failure
    // matters for them.
    auth_ = Reply::text("");
    refresh_ = Reply::text("");
    // The nonce is read when the reply fires, so a test can change it after construction. The
    // lambda holds this, which ties it to this server object.
    on("getnonce", Reply::fn([this](const std::string&) { return nonce; }));
    on("rpcTest", Reply::text("{}"));
    on("rpcGetNft", Reply::text("[]"));
    on("rpcChangeClothInCloset", Reply::text("\"TShirt\""));
    on("rpcAddReferal", Reply::text("{}"));
    on("rpcCheckReferalLink", Reply::text("true"));
    on("logout", Reply::text("{}"));
}

void ScriptedServer::on(std::string id, Reply reply) {
    // These two ids are routed to the fields that the account calls read; an entry in table_ would
    // not reach them. Logout has no field of its own and goes through the table.
    if (id == "authenticate")
        auth_ = std::move(reply);
    else if (id == "refresh")
        refresh_ = std::move(reply);
    else
        table_[std::move(id)] = std::move(reply);
}
void ScriptedServer::once(std::string id, Reply reply) { once_[std::move(id)].push_back(std::move(reply)); }
void ScriptedServer::on_authenticate(Reply reply) { auth_ = std::move(reply); }
void ScriptedServer::on_refresh(Reply reply) { refresh_ = std::move(reply); }

// Joins header, claims and a fixed signature part with dots. iat is the current time whatever exp
// is, so a past exp gives a token that has already expired.
std::string ScriptedServer::make_token(std::int64_t exp, std::string_view uid, std::string_view usn) {
    nlohmann::json claims{{"tid", "11111111-2222-4333-8444-555555555555"},
                          {"uid", uid},
                          {"usn", usn},
                          {"exp", exp},
                          {"iat", engine::net::unix_now()}};
    return b64url(R"({"alg":"HS256","typ":"JWT"})") + "." + b64url(claims.dump()) + ".c2lnbmF0dXJl";
}

engine::net::Session ScriptedServer::issue_session() {
    ++issued_;
    const auto now = engine::net::unix_now();
    std::string usn = "player" + std::to_string(issued_);
    // The user id stays the same while the name counts up: player1, then player2. The last
    // argument is true just for the first session this server issues. Both lifetimes are read
    // here, so changing them leaves earlier sessions as they were.
    return engine::net::Session::restore(make_token(now + session_lifetime, "00000000-0000-4000-8000-000000000001", usn),
                                 make_token(now + refresh_lifetime, "00000000-0000-4000-8000-000000000001", usn),
                                 issued_ == 1);
}

std::vector<std::string> ScriptedServer::ids() const {
    std::vector<std::string> out;
    for (auto& c : calls) out.push_back(c.id);
    return out;
}
std::vector<std::string> ScriptedServer::rpc_ids() const {
    std::vector<std::string> out;
    for (auto& c : calls)
        if (c.kind == CallKind::Rpc) out.push_back(c.id);
    return out;
}
int ScriptedServer::count(std::string_view id) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.id == id; }));
}
// Searches from the newest call back. The pointer refers into calls, so another recorded call or a
// clear can invalidate it; read it at once.
const Call* ScriptedServer::last(std::string_view id) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
        if (it->id == id) return &*it;
    return nullptr;
}

const Reply& ScriptedServer::standing(const std::string& id) const {
    // Static because the function returns a reference, which must outlive the call.
    static const Reply missing = Reply::fail(404, 5, "RPC function not found");
    auto it = table_.find(id);
    return it == table_.end() ? missing : it->second;
}

// Picks by priority: offline, then the queue of the id, then the fallback. The offline test comes
// first, so calls made offline use up no queued reply; those are still there when the connection
// returns.
Reply ScriptedServer::reply_for(const std::string& id, const Reply& fallback) {
    if (offline) return Reply::network_failure();
    auto q = once_.find(id);
    if (q != once_.end() && !q->second.empty()) {
        Reply r = std::move(q->second.front());
        q->second.pop_front();
        return r;
    }
    return fallback;
}

// Suspends the caller until Poll fires the reply. A hanging reply is never put into pending_, so
// in_flight does not count it.
engine::async::Task<std::string> ScriptedServer::answer(const Reply& reply, std::string payload) {
    Reply r = reply;  // the table may change while this call is in flight
    if (r.never) {
        co_await forever();
        co_return std::string();
    }
    auto p = std::make_shared<Pending>();
    // At least one Poll is needed, so 0 and 1 both mean the next one. With after(3) the count goes
    // 3, 2, 1 and reaches 0 on the third Poll.
    p->frames = std::max(1, r.frames);
    engine::async::Completion<std::string> done;
    // Runs inside Poll, so a body function sees the test's state at answer time, not at call time.
    // An error wins over a network text, and both win over the body; without a body the reply is
    // an empty string.
    p->fire = [done, r, payload]() mutable {
        if (r.error) {
            done.set_exception(std::make_exception_ptr(*r.error));
        } else if (!r.network.empty()) {
            done.set_exception(std::make_exception_ptr(std::runtime_error(r.network)));
        } else {
            try {
                // An exception from a scripted body goes to the caller awaiting the reply and does
                // not escape from Poll.
                done.set_value(r.body ? r.body(payload) : std::string());
            } catch (...) {
                done.set_exception(std::current_exception());
            }
        }
    };
    pending_.push_back(p);
    co_return co_await done;
}

void ScriptedServer::Poll() {
    // The list is taken out first because firing a reply may resume code that makes another call.
    // That call lands in the fresh pending_, where it waits for the next Poll and leaves this
    // loop's iteration intact.
    auto now = std::move(pending_);
    pending_.clear();
    for (auto& p : now) {
        if (--p->frames <= 0)
            p->fire();
        else
            pending_.push_back(p);
    }
}

engine::async::Task<engine::net::Session> ScriptedServer::AuthenticateCustom(std::string id, server::Vars vars, bool create) {
    calls.push_back({CallKind::Authenticate, "authenticate", "", vars, id, "", ""});
    std::string none;
    // A failing reply throws here, so no session is issued and the player number does not advance.
    co_await answer(reply_for("authenticate", auth_), none);
    co_return issue_session();
}

engine::async::Task<engine::net::Session> ScriptedServer::SessionRefresh(engine::net::Session session) {
    calls.push_back({CallKind::Refresh, "refresh", "", {}, "", session.refresh_token(), ""});
    std::string none;
    co_await answer(reply_for("refresh", refresh_), none);
    co_return issue_session();
}

engine::async::Task<void> ScriptedServer::SessionLogout(engine::net::Session session) {
    // Here payload carries the refresh token and token the session token, unlike a refresh, which
    // records its refresh token in token.
    calls.push_back({CallKind::Logout, "logout", session.refresh_token(), {}, "", session.token(), ""});
    std::string none;
    co_await answer(reply_for("logout", standing("logout")), none);
}

engine::async::Task<std::string> ScriptedServer::Rpc(engine::net::Session session, std::string id, std::string payload) {
    calls.push_back({CallKind::Rpc, id, payload, {}, "", session.token(), ""});
    // The standing reply is looked up at call time, so calling on() afterwards does not alter a
    // call already in flight.
    co_return co_await answer(reply_for(id, standing(id)), payload);
}

engine::async::Task<std::string> ScriptedServer::RpcHttpKey(std::string id, std::string body, std::string content_type) {
    calls.push_back({CallKind::HttpKey, id, body, {}, "", "", content_type});
    co_return co_await answer(reply_for(id, standing(id)), body);
}

// ------------------------------------------------------------------ wallet

namespace {

class ScriptedPairing final : public server::PairingAuthClient {
public:
    explicit ScriptedPairing(ScriptedWallet& w) : w_(&w) {}
    // Returns the pairing URI without waiting for the wallet; the verdict comes later through the
    // callbacks. Only an unreachable wallet fails the request itself, after the usual delay.
    engine::async::Task<std::string> Request(server::AuthRequestParams params) override {
        w_->pairing_requests.push_back(params);
        if (w_->pairing == ScriptedWallet::Answer::Unreachable) {
            co_await frames(w_->frames);
            throw server::WalletUnreachable("wc_authRequest: wallet not reachable: Couldn't connect to server");
        }
        scope_.spawn(answer(params), "scripted pairing wallet");
        co_return "wc:7f3a9c@2?relay-protocol=irn&symKey=00112233445566778899aabbccddeeff";
    }

private:
    // Takes the parameters by value because it runs on after Request has returned. With frames at
    // 2, the request is seen after two frames and answered after a third. The wallet's settings
    // are read after the waits, so a test can still change the answer in between.
    engine::async::Task<void> answer(server::AuthRequestParams p) {
        co_await frames(w_->frames);
        if (on_request_seen) on_request_seen("request seen");
        if (w_->pairing == ScriptedWallet::Answer::Never) co_await forever();
        co_await frames(1);
        if (w_->pairing == ScriptedWallet::Answer::Error) {
            if (on_error) on_error("4001 User rejected the request");
            co_return;
        }
        if (on_response)
            on_response(server::SignedAuth{"did:pkh:eip155:1:" + w_->address, p.aud, p.domain, p.statement,
                                           "2026-12-23T03:00:00Z", p.nonce, w_->signature});
    }
    ScriptedWallet* w_;
    // Declared last, so it is destroyed first, while the wallet pointer is still there for its
    // tasks.
    engine::async::Scope scope_;
};

class ScriptedProvider final : public server::Eip1193Provider {
public:
    // The connected flag is copied once, so setting it on the wallet after ports() has no effect
    // on this provider.
    explicit ScriptedProvider(ScriptedWallet& w) : w_(&w), connected_(w.connected) {}
    bool IsConnected() const override { return connected_; }
    std::string SelectedAddress() const override { return connected_ ? w_->address : std::string(); }
    void Connect() override {
        ++w_->connects;
        scope_.spawn(connect(), "scripted provider connect");
    }
    engine::async::Task<std::string> Request(std::string method, std::vector<std::string> params) override {
        w_->provider_requests.emplace_back(method, params);
        co_await frames(w_->frames);
        if (w_->provider == ScriptedWallet::Answer::Never) co_await forever();
        if (w_->provider == ScriptedWallet::Answer::Error) throw std::runtime_error("4001 User rejected the request");
        if (w_->provider == ScriptedWallet::Answer::Unreachable)
            throw server::WalletUnreachable("personal_sign: wallet not reachable: Couldn't connect to server");
        // The signature is wrapped in quotes, making the result a JSON string.
        co_return "\"" + w_->signature + "\"";
    }

private:
    // Only Unreachable stops a connect; with Error or Never it still succeeds, since those two
    // apply to Request.
    engine::async::Task<void> connect() {
        co_await frames(w_->frames);
        if (w_->provider == ScriptedWallet::Answer::Unreachable) {
            if (on_unreachable) on_unreachable("eth_requestAccounts: wallet not reachable: Couldn't connect to server");
            co_return;
        }
        connected_ = true;
        if (on_authorized) on_authorized();
    }
    ScriptedWallet* w_;
    bool connected_;
    engine::async::Scope scope_;
};

}  // namespace

// Each make_pairing call builds a new client and counts it, while the provider is built right
// here, once per ports() call.
server::WalletPorts ScriptedWallet::ports() {
    server::WalletPorts p;
    p.make_pairing = [this](const server::PairingOptions& o) -> std::unique_ptr<server::PairingAuthClient> {
        ++pairing_clients;
        last_options = o;
        return std::make_unique<ScriptedPairing>(*this);
    };
    p.provider = std::make_unique<ScriptedProvider>(*this);
    p.open_uri = [this](const std::string& uri) {
        opened_uris.push_back(uri);
        return true;
    };
    return p;
}

}  // namespace kivo::testing
