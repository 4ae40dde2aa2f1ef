/*
 * Signs the player in with a wallet, keeps the Nakama session usable and hands over to the game. A
 * sign-in button spawns a route; both routes first ask Opening whether a stored session will do,
 * and otherwise fetch a nonce, have the wallet sign it and pass the signed fields to Authenticate,
 * which ends in StartGame. Session calls go through Rpc, which refreshes an ageing token first.
 * Server calls are wrapped in Tracked, which sets the offline flag that the banner, Probe and
 * Reachable follow. Start must run before the rest, as it builds the client.
 */
#include "client/server/nakama_connection.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>
#include <cctype>
#include <cstdio>
#include <random>

#include <nlohmann/json.hpp>

#include "engine/async/scheduler.hpp"
#include "engine/eth/siwe.hpp"
#include "engine/net/encoding.hpp"
#include "engine/net/nakama_client.hpp"
#include "engine/net/reply.hpp"
#include "engine/platform/preferences.hpp"
#include "engine/scene/object.hpp"
#include "engine/tween/tween.hpp"

namespace kivo::server {

namespace {

constexpr const char* kAuthToken = "AuthToken";
constexpr const char* kRefreshToken = "RefreshToken";
constexpr std::int64_t kOneDay = 24 * 3600;
constexpr std::int64_t kRefreshAhead = 5 * 60;  // the client refreshes this close to expiry
constexpr double kBreakSeconds = 20.0;
constexpr double kProbeFirst = 0.5, kProbeMax = 8.0;  // real seconds between reachability probes
constexpr const char* kWalletUnreachableHint = "Can't reach your wallet. Open it and try again.";

// Formats 128 random bits as a version 4 GUID. The version digit is the top digit of the low half
// of w[1]: 0x12345678 becomes 0x12344678 and prints as "1234-4678". The text is 36 characters, so
// it fits the buffer with its terminator.
std::string new_guid() {
    std::random_device rd;
    std::array<unsigned, 4> w{rd(), rd(), rd(), rd()};
    w[1] = (w[1] & 0xffff0fffu) | 0x00004000u;  // version 4
    w[2] = (w[2] & 0x3fffffffu) | 0x80000000u;  // variant
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%04x%08x", w[0], w[1] >> 16, w[1] & 0xffff, w[2] >> 16,
                  w[2] & 0xffff, w[3]);
    return buf;
}

// Pairing URIs carry the symmetric key of the pairing: never show it.
std::string redact_pairing_uri(const std::string& uri) {
    std::string out = uri;
    // Handles both spellings of the parameter. Only the value goes, up to the next '&' or the end:
    // "symKey=12ab&x=1" becomes "symKey=***&x=1".
    for (const char* key : {"symKey=", "symkey="}) {
        auto p = out.find(key);
        if (p == std::string::npos) continue;
        p += std::char_traits<char>::length(key);
        auto e = out.find('&', p);
        out.replace(p, (e == std::string::npos ? out.size() : e) - p, "***");
    }
    return out;
}

// The casts to unsigned char are needed because isspace is undefined for negative char values.
// Text of nothing but whitespace comes back empty.
std::string trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

// Takes null, so callers can pass scene references that were not filled in.
void set_active(engine::scene::Object* o, bool on) {
    if (o) o->set_active(on);
}

}  // namespace

std::string Switcher::to_json() const {
    // The ordered type keeps the fields as inserted: {"Type":"TShirt","Direction":0}. The plain
    // json type would sort them by name.
    nlohmann::ordered_json j;
    j["Type"] = Type;
    j["Direction"] = Direction;
    return j.dump();
}

NakamaConnection::NakamaConnection(ConnectionDeps deps, SignInRefs refs)
    : deps_(std::move(deps)), refs_(refs), endpoint_(resolve_endpoint(deps_.settings)) {
    // Expiry checks and the sign-in message call deps_.now without testing it, so it must be set
    // from here on.
    if (!deps_.now) deps_.now = [] { return engine::net::unix_now(); };
    if (deps_.preferences) {
        // Marked in the constructor, so both keys are known as secret before Opening reads them or
        // Authenticate writes them.
        deps_.preferences->mark_secret(kAuthToken);
        deps_.preferences->mark_secret(kRefreshToken);
    }
}

NakamaConnection::~NakamaConnection() {
    // Spawned coroutines use this object, so they are dropped before anything else is torn down.
    scope_.clear();
    // The ring's tween loops without end and writes through a raw pointer to the ring.
    if (deps_.tweens && refs_.loadingRing) deps_.tweens->kill_target(refs_.loadingRing);
    if (deps_.wallet.provider) deps_.wallet.provider->on_authorized = nullptr;
}

// With a startup object in the scene, its active state decides; started_ counts only when there is
// none.
bool NakamaConnection::GameStarted() const { return refs_.ecsStartup ? refs_.ecsStartup->active_self() : started_; }

ServerApi& NakamaConnection::Client() {
    if (!client_) throw std::logic_error("NakamaConnection: the server client is built by Start()");
    return *client_;
}

// ------------------------------------------------------------------ connection health

template <class T>
engine::async::Task<T> NakamaConnection::Tracked(engine::async::Task<T> call) {
    // The exception is kept so the caller gets the original one back. It is rethrown once below
    // just to read its message for MarkOffline, and a second time to leave this function after the
    // offline state is set.
    std::exception_ptr lost;
    try {
        // A void task has no value to hold while MarkOnline runs, so it needs its own branch.
        if constexpr (std::is_void_v<T>) {
            co_await std::move(call);
            MarkOnline();
            co_return;
        } else {
            T value = co_await std::move(call);
            MarkOnline();
            co_return value;
        }
    } catch (const ServerError&) {
        MarkOnline();  // an error reply is an answer
        throw;
    } catch (...) {
        // What lands here is not a ServerError, so no reply is known to have come: it counts as a
        // lost connection.
        lost = std::current_exception();
    }
    try {
        std::rethrow_exception(lost);
    } catch (const std::exception& e) {
        MarkOffline(e.what());
    } catch (...) {
        MarkOffline("unknown failure");
    }
    std::rethrow_exception(lost);
}

void NakamaConnection::MarkOnline() {
    if (offline_) spdlog::info("server: reachable again");
    offline_ = false;
    set_active(refs_.offlineBanner, false);
    // The list is emptied before the waiters are woken, and offline_ is already false. A waiter
    // that resumes at once and calls Reachable again therefore neither waits on old state nor
    // changes the list being walked.
    for (auto& w : std::exchange(reachable_, {})) w.set_value();
}

void NakamaConnection::MarkOffline(const std::string& why) {
    if (!offline_) spdlog::warn("server: unreachable ({}); showing the offline banner", why);
    offline_ = true;
    set_active(refs_.offlineBanner, true);
    // Probe's own failed calls come back here through Tracked; the flag keeps them from starting a
    // second loop.
    if (!probing_) Spawn(Probe(), "server reachability probe");
}

engine::async::Task<void> NakamaConnection::Reachable() {
    // Returns at once while the server is reachable. Otherwise the caller is parked until
    // MarkOnline, which any tracked call that gets an answer can trigger, not just the probe.
    if (!offline_) co_return;
    engine::async::Completion<> back;
    // The list gets a copy; setting it wakes the coroutine that awaits the local one.
    reachable_.push_back(back);
    co_await back;
}

engine::async::Task<void> NakamaConnection::Probe() {
    probing_ = true;
    // The wait doubles up to the cap: 0.5, 1, 2, 4, then 8 seconds between probes.
    double wait = kProbeFirst;
    while (offline_) {
        co_await engine::async::delay_real(wait);
        // Another call may have got through during the wait, which makes this probe needless.
        if (!offline_) break;
        // A read-only call that needs no session: any answer means the server is back.
        std::string id = "rpcCheckReferalLink", body, type = "application/x-www-form-urlencoded";
        // The result and the error are both dropped: Tracked has already set offline_, and the
        // loop condition reads it.
        try {
            co_await Tracked(Client().RpcHttpKey(id, body, type));
        } catch (const std::exception&) {
        }
        wait = std::min(wait * 2, kProbeMax);
    }
    probing_ = false;
}

void NakamaConnection::Spawn(engine::async::Task<void> op, std::string_view name) { scope_.spawn(std::move(op), name); }

std::string NakamaConnection::ReferalText() const {
    if (refs_.referalLink && refs_.referalLink->input) return refs_.referalLink->input->text;
    return {};
}

// ------------------------------------------------------------------ start

void NakamaConnection::Start() {
    spdlog::info("Start");
    endpoint_ = resolve_endpoint(deps_.settings);
    ChangeMusicState();
    // The scene's colour is saved before a check can turn the text red; AsyncCheckReferalLink puts
    // it back for a good link.
    if (refs_.referalLinkText && refs_.referalLinkText->text) colorReferalLink_ = refs_.referalLinkText->text->color;
    // Saved so that Opening can take away an earlier "can't reach your wallet" hint on the next
    // try.
    if (refs_.signInHint && refs_.signInHint->text) hintText_ = refs_.signInHint->text->content;
    set_active(refs_.offlineBanner, false);
    if (auto& p = deps_.wallet.provider) {
        p->Initialize();
        // Finishes the case where MetaMaskRoute had to call Connect: that route ends there, and
        // signing goes on from this callback.
        p->on_authorized = [this] {
            spdlog::info("OnMetaMaskAuthorized");
            Spawn(MetaMaskSigning(), "MetaMask signing");
        };
        p->on_unreachable = [this](const std::string& why) { WalletUnreachableHint(why); };
    }
    if (!deps_.make_client) throw std::logic_error("NakamaConnection: no server client factory");
    client_ = deps_.make_client(endpoint_);
    // The wallet layers show no panels of their own inside the game, so nothing is moved
    // out of view here: pairing goes through the wallet app.
}

// ------------------------------------------------------------------ buttons and the break

void NakamaConnection::CallAutorization() {
    // Both buttons test the same flag, so a running break blocks the other route as well.
    if (isAutorization_) return;
    Spawn(Break(), "sign-in break");
    Spawn(WalletConnectRoute(), "CallAutorization");
}

void NakamaConnection::CallAutorizationMetamask() {
    if (isAutorization_) return;
    Spawn(Break(), "sign-in break");
    Spawn(MetaMaskRoute(), "CallAutorizationMetamask");
}

engine::async::Task<void> NakamaConnection::Break() {
    isAutorization_ = true;
    co_await engine::async::delay(kBreakSeconds);
    // When the break ends, the panel is hidden and the buttons work again however far the route
    // has got. The route itself is not cancelled and may still finish the sign-in.
    set_active(refs_.autorizationField, false);
    isAutorization_ = false;
}

void NakamaConnection::SpinRing() {
    engine::scene::Object* ring = refs_.loadingRing;
    if (!ring || !deps_.tweens) return;
    // A tween left from an earlier try would write the same angle as the new one.
    deps_.tweens->kill_target(ring);
    // The turn runs from the current angle to -360, so a leftover angle of -90 would make each
    // loop three quarters of a turn.
    ring->rotation.z = 0;
    deps_.tweens
        ->to<float>(
            ring, [ring] { return ring->rotation.z; }, [ring](float z) { ring->rotation.z = z; }, -360.f, 2.0)
        ->loops(-1, engine::tween::LoopKind::Restart);
}

void NakamaConnection::WalletUnreachableHint(const std::string& why) {
    spdlog::warn("sign-in: the wallet cannot be reached ({})", why);
    if (refs_.signInHint && refs_.signInHint->text) refs_.signInHint->text->content = kWalletUnreachableHint;
}

// Gives true when the route should go on to the wallet, and false when the game was started from
// the stored session. Callers must stop on false, or the player would be asked to sign for a game
// already running.
engine::async::Task<bool> NakamaConnection::Opening() {
    if (refs_.signInHint && refs_.signInHint->text) refs_.signInHint->text->content = hintText_;
    set_active(refs_.autorizationField, true);
    SpinRing();
    engine::platform::Preferences* prefs = deps_.preferences;
    if (!prefs || !prefs->has_key(kAuthToken)) co_return true;
    std::string token = prefs->get_string(kAuthToken);
    std::string refresh = prefs->get_string(kRefreshToken);
    // Restoring needs both tokens; with either one missing the wallet route takes over.
    if (token.empty() || refresh.empty()) co_return true;
    try {
        session_ = engine::net::Session::restore(token, refresh);
    } catch (const std::exception& e) {
        // A stored token we cannot read is as good as none.
        spdlog::warn("stored session unreadable ({}); signing in with the wallet", e.what());
        co_return true;
    }
    if (!session_.has_expired_within(deps_.now(), kOneDay)) co_return true;
    try {
        // An error reply means the server refused the session, so the wallet is asked instead. A
        // lost connection is not caught here: it leaves through Tracked and ends the route, with
        // the offline banner shown.
        session_ = co_await Tracked(Client().SessionRefresh(session_));
    } catch (const ServerError&) {
        spdlog::info("not refresh");
        co_return true;
    }
    co_await StartGame();
    co_return false;
}

// ------------------------------------------------------------------ pairing-URI route

engine::async::Task<void> NakamaConnection::WalletConnectRoute() {
    // Opening has already started the game when it gives false.
    if (!co_await Opening()) co_return;
    if (!deps_.wallet.make_pairing) throw std::runtime_error("no pairing wallet configured");
    PairingOptions options;
    options.project_id = deps_.settings.relayProjectId;
    // A new GUID goes into the name each time, so two pairings from the same game can be told
    // apart.
    options.metadata = {deps_.settings.appNamePrefix + " - " + new_guid(), deps_.settings.appDescription,
                        deps_.settings.appUrl, deps_.settings.appIcon};
    std::shared_ptr<PairingAuthClient> client = deps_.wallet.make_pairing(options);
    if (!client) throw std::runtime_error("the pairing wallet could not be created");
    // The signed answer comes through a callback after this coroutine has ended, so a member must
    // keep the client alive.
    walletClient_ = client;
    client->on_request_seen = [](const std::string&) { spdlog::info("OnPeerBOnAuthRequested"); };
    // The callbacks are set before Request, so an answer that comes quickly still finds them. The
    // rest of the sign-in runs as its own spawned task.
    client->on_response = [this](const SignedAuth& auth) { Spawn(OnAuthResponse(auth), "OnAuthResponse"); };
    client->on_error = [](const std::string& e) { spdlog::info("OnPeerAOnAuthError {}", e); };

    std::string nonce = co_await FetchNonce();
    customData_.aud = "https://" + deps_.settings.signInOrigin + "/login";
    customData_.domain = deps_.settings.signInOrigin;
    customData_.statement = "This is a text to client";

    AuthRequestParams params{customData_.aud, customData_.domain, "eip155:1", nonce, "eip4361", customData_.statement};
    std::string uri;
    try {
        uri = co_await client->Request(params);
    } catch (const WalletUnreachable& e) {
        // The hint tells the player what happened; the rethrow still ends the route as failed.
        WalletUnreachableHint(e.what());
        throw;
    }
    spdlog::info("Open wallet    {}", redact_pairing_uri(uri));
    if (deps_.wallet.open_uri && !deps_.wallet.open_uri(uri)) spdlog::warn("the pairing URI could not be opened");
}

engine::async::Task<void> NakamaConnection::OnAuthResponse(SignedAuth auth) {
    // The account is what follows the last colon: "did:pkh:eip155:1:0xabc" gives "0xabc". Without
    // a colon the whole text is used.
    auto colon = auth.iss.rfind(':');
    std::string account = colon == std::string::npos ? auth.iss : auth.iss.substr(colon + 1);
    Vars vars;
    vars.emplace_back("aud", auth.aud);
    vars.emplace_back("domain", auth.domain);
    vars.emplace_back("statement", auth.statement);
    vars.emplace_back("iat", auth.iat);
    vars.emplace_back("nonce", auth.nonce);
    vars.emplace_back("signature", auth.signature);
    co_await Authenticate(std::move(vars), std::move(account));
}

// ------------------------------------------------------------------ EIP-1193 route

engine::async::Task<void> NakamaConnection::MetaMaskRoute() {
    if (!co_await Opening()) co_return;
    auto& p = deps_.wallet.provider;
    if (!p) throw std::runtime_error("no browser wallet configured");
    spdlog::info("{}", p->IsConnected());
    // Connect is not awaited. When the wallet agrees, the on_authorized callback set in Start runs
    // MetaMaskSigning.
    if (p->IsConnected())
        co_await MetaMaskSigning();
    else
        p->Connect();
}

engine::async::Task<void> NakamaConnection::MetaMaskSigning() {
    auto& p = deps_.wallet.provider;
    if (!p) throw std::runtime_error("no browser wallet configured");
    std::string account = p->SelectedAddress();
    // The nonce is part of the signed text, so it has to arrive before the message can be built.
    std::string nonce = co_await FetchNonce();
    const std::string& domain = deps_.settings.signInDomain;
    // A standard EIP-4361 message: the URI is the game's sign-in origin, Issued At the time now.
    const engine::eth::SiweMessage signed_fields =
        engine::eth::eip1193_siwe(domain, account, nonce, "https://" + deps_.settings.signInOrigin, deps_.now());
    std::string message = engine::eth::build_siwe_message(signed_fields);
    spdlog::info("form    {}", account);
    spdlog::info("msgParams    {}", message);
    std::vector<std::string> params{p->SelectedAddress(), message};
    std::string method = "personal_sign";
    std::string result;
    try {
        result = co_await p->Request(method, std::move(params));
    } catch (const WalletUnreachable& e) {
        WalletUnreachableHint(e.what());
        throw;
    }
    engine::net::ReplyValue value = engine::net::ReplyValue::parse(result);
    std::string signature = value.text();
    Vars vars;  // built step by step: GCC's coroutines reject a braced list of literals here
    vars.emplace_back("aud", signed_fields.uri);
    vars.emplace_back("domain", domain);
    vars.emplace_back("statement", signed_fields.statement);
    vars.emplace_back("iat", signed_fields.issued_at);
    vars.emplace_back("nonce", nonce);
    vars.emplace_back("signature", signature);
    co_await Authenticate(std::move(vars), account);
    spdlog::info("{}", signature);
    spdlog::info("{}", account);
    spdlog::info("{}", value.json().type_name());
}

// ------------------------------------------------------------------ nonce, authentication, start

engine::async::Task<std::string> NakamaConnection::FetchNonce() {
    spdlog::info("_host    {}", endpoint_.host);
    spdlog::info("nonce start --------------------     ");
    std::string id = "getnonce";
    engine::net::RequestBody form = engine::net::RequestBody::empty_form();
    std::string body = co_await Tracked(Client().RpcHttpKey(id, form.data, form.content_type));
    std::string nonce = trim(body);
    // The nonce may come bare or as a JSON string: "abc" in quotes and plain abc both end up as
    // abc.
    if (!nonce.empty() && nonce.front() == '"') nonce = engine::net::read_text(nonce);
    // Stops before the wallet is asked to sign a message without a nonce.
    if (nonce.empty()) throw std::runtime_error("getnonce gave an empty nonce");
    spdlog::info("nonce end --------------------     {}     -----", nonce);
    co_return nonce;
}

engine::async::Task<void> NakamaConnection::Authenticate(Vars vars, std::string account_id) {
    // A wallet can answer late, or twice; an answer that comes after the game has started is
    // dropped.
    if (GameStarted()) co_return;
    std::string request = "AutorizationRequest\n" + account_id;
    for (auto& [k, v] : vars) request += "\n" + k + "     " + v;
    spdlog::info("{}", request);
    spdlog::info("AuthenticateCustomAsync");
    try {
        session_ = co_await Tracked(Client().AuthenticateCustom(account_id, vars, true));
        spdlog::info("AuthenticateCustomAsync after");
    } catch (const ServerError& e) {
        // Only an error reply is taken here. A lost connection passes on to the caller and ends
        // the sign-in.
        spdlog::info("catch    {}", e.what());
    }
    // Without a token the sign-in ends here, before the calls below and before anything is stored.
    if (session_.token().empty()) co_return;
    spdlog::info("_session.AuthToken");
    // Arguments are named locals: GCC 12 mishandles temporaries inside co_await expressions.
    std::string id = "rpcTest";
    // The calls run one after another, and an exception from one of them leaves before the tokens
    // are stored.
    co_await Rpc(id);
    id = "rpcGetNft";
    co_await Rpc(id);
    Switcher switcher{"TShirt", 0};
    std::string payload = switcher.to_json();
    id = "rpcChangeClothInCloset";
    std::string closet = co_await Rpc(id, payload);
    spdlog::info("{}", engine::net::read_text(closet));
    spdlog::info("safe tokens");
    // Stored before StartGame, so the tokens are kept even if the referral call in there fails.
    if (deps_.preferences) {
        deps_.preferences->set_string(kAuthToken, session_.token());
        deps_.preferences->set_string(kRefreshToken, session_.refresh_token());
        deps_.preferences->save();
    }
    co_await StartGame();
}

engine::async::Task<void> NakamaConnection::StartGame() {
    spdlog::info("StartGame");
    std::string id = "rpcAddReferal";
    std::string referal = ReferalText();
    // Awaited before the scene changes: if this call throws, the sign-in objects are left as they
    // are and the game is not started.
    co_await Rpc(id, referal);
    spdlog::info("rpcAddReferal");
    set_active(refs_.autorizationObject, false);
    set_active(refs_.autorizationField, false);
    // Where the scene has this object, making it active is also what turns GameStarted true.
    set_active(refs_.ecsStartup, true);
    started_ = true;
}

engine::async::Task<std::string> NakamaConnection::Rpc(std::string id, std::string payload) {
    ServerApi& client = Client();
    if (session_.empty()) throw std::runtime_error("rpc " + id + ": not signed in");
    const std::int64_t now = deps_.now();
    // Refreshes when five minutes or less remain: with expiry at 1000, a call at 600 goes straight
    // out and one at 750 refreshes first. Once the refresh token has expired too, the call goes
    // out with the old token and the server's reply decides.
    if (session_.has_expired_within(now, kRefreshAhead) && !session_.is_refresh_expired(now)) {
        if (refreshing_) {
            // Calls made while a refresh is under way wait for that one.
            engine::async::Completion<> pending = *refreshing_;
            co_await pending;
        } else {
            engine::async::Completion<> done;
            // Set before the await below, so that calls arriving during the refresh find it and do
            // not send a second one.
            refreshing_ = done;
            try {
                session_ = co_await Tracked(client.SessionRefresh(session_));
            } catch (...) {
                // Reset first, so a waiter that resumes at once and calls again can start a new
                // refresh. The waiters get the same exception as this call.
                refreshing_.reset();
                done.set_exception(std::current_exception());
                throw;
            }
            refreshing_.reset();
            done.set_value();
        }
    }
    // Copied after the refresh, so this call carries the new token and keeps it even if session_
    // changes while the request runs.
    engine::net::Session session = session_;
    co_return co_await Tracked(client.Rpc(session, std::move(id), std::move(payload)));
}

// ------------------------------------------------------------------ account services

// Tells the server first, so the tokens stop working everywhere, not only on this device; a
// failed call (offline, server error) still clears them.
void NakamaConnection::LogOut() {
    if (loggingOut_) return;
    engine::net::Session session = session_;
    // Before a sign-in there may be no session in memory, yet an earlier run may have stored one
    // that the server should still end.
    if (session.empty() && deps_.preferences && deps_.preferences->has_key(kAuthToken)) {
        std::string token = deps_.preferences->get_string(kAuthToken), refresh = deps_.preferences->get_string(kRefreshToken);
        if (!token.empty()) session = engine::net::Session::restore(token, refresh);
    }
    // With no session there is nothing to tell the server, so only the local part is done.
    if (session.empty()) return ClearTokensAndReload();
    loggingOut_ = true;
    Spawn(LogOutRun(std::move(session)), "LogOut");
}

engine::async::Task<void> NakamaConnection::LogOutRun(engine::net::Session session) {
    try {
        co_await Tracked(Client().SessionLogout(std::move(session)));
        spdlog::info("LogOut: the server ended the session");
    } catch (const std::exception& e) {
        spdlog::warn("LogOut: the server could not end the session ({}); the stored tokens are cleared anyway", e.what());
    }
    // Outside the try, so it runs after a successful call and after a caught failure alike.
    ClearTokensAndReload();
}

void NakamaConnection::ClearTokensAndReload() {
    if (deps_.preferences) {
        deps_.preferences->set_string(kAuthToken, "");
        deps_.preferences->set_string(kRefreshToken, "");
        deps_.preferences->save();
    }
    // Comes after the save, so the reloaded scene does not read the old tokens.
    if (deps_.reload_scene) deps_.reload_scene();
}

void NakamaConnection::CheckReferalLink() { Spawn(AsyncCheckReferalLink(), "CheckReferalLink"); }

engine::async::Task<void> NakamaConnection::AsyncCheckReferalLink() {
    spdlog::info("AsyncCheckReferalLink");
    std::string text = ReferalText();
    std::string id = "rpcCheckReferalLink", form = engine::net::form_url_encode(text);
    std::string type = "application/x-www-form-urlencoded";
    // Uses the HTTP key instead of a session, so a link can be checked before signing in.
    std::string body = co_await Tracked(Client().RpcHttpKey(id, form, type));
    spdlog::info("{}", body);
    std::string v = trim(body);
    // Case and outer whitespace do not matter: " True" is read as true. Other replies throw below
    // and leave the text's colour alone.
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool ok;
    if (v == "true")
        ok = true;
    else if (v == "false")
        ok = false;
    else
        throw std::runtime_error("rpcCheckReferalLink: the reply is not true or false: \"" + body + "\"");
    if (refs_.referalLinkText && refs_.referalLinkText->text)
        refs_.referalLinkText->text->color = ok ? colorReferalLink_ : engine::Color{1, 0, 0, 1};
}

void NakamaConnection::ChangeMusicState() {
    struct Row {
        const char* key;
        engine::scene::Object* toggle;
    };
    const Row rows[] = {
        {"SaveAllMusic", refs_.allMusicSwither},          {"SaveAllSounds", refs_.allSoundsSwitcher},
        {"SaveMemoryMusic", refs_.memoryMusicSwitcher},   {"SaveMemorySounds", refs_.memorySoundsSwitcher},
        {"SaveTrainingSounds", refs_.trainingSoundsSwitcher}, {"SaveTrainingMusic", refs_.trainingMusicSwitcher},
    };
    auto set = [](engine::scene::Object* o, bool on) {
        if (o && o->toggle) o->toggle->set_is_on(on);
    };
    engine::platform::Preferences* prefs = deps_.preferences;
    // This one key stands for all six: the first run stores them together, so if it is there the
    // others are read as well.
    if (prefs && prefs->has_key("SaveAllMusic")) {
        for (auto& r : rows) set(r.toggle, prefs->get_int(r.key) != 0);
        return;
    }
    // The first run: everything on, shown as it is stored, so a new player's first Memory game
    // and guided fight are heard and a Save keeps them on.
    for (auto& r : rows) set(r.toggle, true);
    if (!prefs) return;
    // Writes the same values the toggles now show, so the next start takes the branch above and
    // reads them back.
    for (auto& r : rows) prefs->set_int(r.key, 1);
    prefs->save();
}

// ------------------------------------------------------------------ TestWallet screen

void NakamaConnection::SetTestText(const std::string& text) {
    if (refs_.testWalletText && refs_.testWalletText->text) refs_.testWalletText->text->content = text;
    spdlog::info("TestWallet: {}", text);
}

void NakamaConnection::TestWallet() { Spawn(TestWalletRun(), "TestWallet"); }

engine::async::Task<void> NakamaConnection::TestWalletRun() {
    SetTestText("UseWallet");
    if (!deps_.wallet.make_pairing) throw std::runtime_error("no pairing wallet configured");
    PairingOptions options;
    options.project_id = deps_.settings.relayProjectId;
    options.metadata = {deps_.settings.appNamePrefix + " - " + new_guid(), deps_.settings.appDescription,
                        deps_.settings.appUrl, deps_.settings.appIcon};
    SetTestText("step 1");
    std::shared_ptr<PairingAuthClient> client = deps_.wallet.make_pairing(options);
    if (!client) throw std::runtime_error("the pairing wallet could not be created");
    // Kept apart from walletClient_, so a test does not replace the client of a sign-in under way.
    // It must outlive this coroutine for the callbacks to arrive.
    testWalletClient_ = client;
    SetTestText("step 2");
    // The answer is only shown, not passed to Authenticate, so this screen signs nobody in. Steps
    // 7 to 10 belong to callbacks and may appear out of order with the rest.
    client->on_response = [this](const SignedAuth& a) {
        SetTestText("step 7 " + a.signature);
        SetTestText("step 8 " + a.iss);
    };
    client->on_error = [this](const std::string& e) { SetTestText("step 9 " + e); };
    client->on_request_seen = [this](const std::string& r) { SetTestText("step 10 " + r); };
    SetTestText("step 3");
    AuthRequestParams params{"http://" + deps_.settings.signInOrigin + "/login", deps_.settings.signInOrigin,
                             "eip155:1", "", "eip4361", "This is a text to client"};
    SetTestText("step 4");
    std::string uri, failure;
    try {
        uri = co_await client->Request(params);
    } catch (const std::exception& e) {
        // The text is copied out because the exception is gone once the catch block ends.
        failure = e.what();
    }
    // The failure shows on the screen, not only in the log.
    if (!failure.empty()) {
        SetTestText("step 9 " + failure);
        co_return;
    }
    // SetTestText both shows and logs its text, so the URI has to be redacted before it is passed
    // in.
    SetTestText("step 5 " + redact_pairing_uri(uri));
    if (deps_.wallet.open_uri) deps_.wallet.open_uri(uri);
    SetTestText("step 6 " + redact_pairing_uri(uri));
}

}  // namespace kivo::server
