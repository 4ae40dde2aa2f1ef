/*
 * Answers the HTTP requests of the health check, account, session and RPC routes. A request enters
 * handle, which settles CORS and gzip, then routed picks the route, on a sign-in worker for the
 * account and session calls and on the calling thread for the rest. Sign-in and refresh issue
 * pairs of signed tokens, while an RPC checks its caller and hands its work to the store, which
 * replies through a callback. Replies pass through one closure in handle that adds CORS headers
 * and reports the request. The sign-in workers must stop before the object goes away, since their
 * tasks use it.
 */
#include "backend/api/nakama.hpp"

#include "backend/api/wire.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <thread>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "backend/auth/crypto.hpp"
#include "backend/auth/jwt.hpp"
#include "backend/auth/signin.hpp"
#include "backend/console/standing.hpp"
#include "backend/game/pet.hpp"
#include "backend/game/referral.hpp"
#include "backend/store/accounts.hpp"
#include "backend/store/workers.hpp"
#include "common/json_depth.hpp"

namespace kivo::server {
namespace {

using json = nlohmann::json;
using http::Response;

// JSON string literal of text already checked to be UTF-8 (or replaced as nlohmann would).
std::string quote(std::string_view s) {
    // Text that is not UTF-8 takes the library's slower path, where bad bytes become U+FFFD. After
    // this test the loop can copy bytes from 0x80 up unchanged.
    if (!is_valid_utf8(s)) return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xf];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

// HTTP wants a 401 to say how to sign in. Code 16 is the one that goes out as 401 here, so the
// helpers below test the code and not the status.
void add_auth_challenge(Response& r, int code) {
    if (code == 16) r.headers.emplace_back("WWW-Authenticate", "Basic realm=\"kivo\", Bearer");
}

// Gateway-style error: {"code":N,"message":"..."}.
Response gateway_error(int status, int code, std::string_view message) {
    Response r{status, "application/json", "{\"code\":" + std::to_string(code) + ",\"message\":" + quote(message) + "}", {}};
    add_auth_challenge(r, code);
    return r;
}

// The RPC route's fixed errors: {"error":"...","message":"...","code":N}.
Response rpc_error(int status, int code, std::string_view message) {
    const auto q = quote(message);
    Response r{status, "application/json", "{\"error\":" + q + ",\"message\":" + q + ",\"code\":" + std::to_string(code) + "}", {}};
    add_auth_challenge(r, code);
    return r;
}

// A function's own error as Nakama writes it: the error itself is an object.
// {"code":N,"error":{"message":"...","code":N},"message":"..."}.
Response function_error(int code, std::string_view message) {
    const auto q = quote(message);
    const auto c = std::to_string(code);
    // The HTTP status follows from the function's code, so an RpcError with code 5 goes out as 404
    // and one with an unlisted code as 500.
    Response r{http_status_for(code), "application/json",
               "{\"code\":" + c + ",\"error\":{\"message\":" + q + ",\"code\":" + c + "},\"message\":" + q + "}", {}};
    add_auth_challenge(r, code);
    return r;
}

// Whether a token of this sign-in was revoked, or issued at or before the player's last log-out
// everywhere (or an operator's sign-out), whichever process recorded it: one statement.
bool session_ended(Transaction& tx, std::string_view tid, std::string_view user_id, std::int64_t iat) {
    // Two scalar subqueries give one row even when neither table knows the player. COALESCE then
    // makes the cut-off 0, which a token with a positive iat is past.
    auto row = tx.query_one(
        "SELECT (SELECT COUNT(*) FROM revoked_tokens WHERE tid = ?), "
        "COALESCE((SELECT signed_out_at FROM player_standing WHERE user_id = ?), 0)",
        tid, user_id);
    return row && (row->integer(0) > 0 || iat <= row->integer(1));
}

std::int64_t unix_now(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Stricter than the username rule, which lets a plain space stand inside a name: a custom id may
// hold none at all.
bool has_space_or_control(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f || c == ' ') return true;
    return false;
}

// Basic credentials: the user part (before the first colon) of base64("user:password").
std::optional<std::string> basic_user(std::string_view header) {
    // The scheme is matched in any case. Both "key:" and "key" give "key", since find returns npos
    // without a colon and substr then takes the whole text.
    constexpr std::string_view kBasic = "Basic ";
    if (header.size() < kBasic.size() || lower_ascii(header.substr(0, kBasic.size())) != "basic ") return std::nullopt;
    auto decoded = base64_decode(header.substr(kBasic.size()));
    if (!decoded) return std::nullopt;
    return decoded->substr(0, decoded->find(':'));
}

// Returns the refusal, or nullopt when the key is right, so callers return early on a value. The
// password part is ignored.
std::optional<Response> check_server_key(const http::Request& req, const Settings& s) {
    if (req.authorization.empty()) return gateway_error(401, 16, "Server key required");
    auto user = basic_user(req.authorization);
    // The compare takes constant time, so the time of a reply does not tell how much of a guessed
    // key was right.
    if (!user || !constant_time_equal(*user, s.server_key)) return gateway_error(401, 16, "Server key invalid");
    return std::nullopt;
}

// Accepts the spellings of Go's strconv.ParseBool. Others, such as "yes" or "tRUE", give nullopt,
// which sign-in answers with 400 instead of picking a default.
std::optional<bool> parse_bool(std::string_view v) {
    for (auto t : {"1", "t", "T", "TRUE", "true", "True"})
        if (v == t) return true;
    for (auto f : {"0", "f", "F", "FALSE", "false", "False"})
        if (v == f) return false;
    return std::nullopt;
}

// Reads a JSON object body; on failure sets `error` to the 400 reply.
std::optional<json> object_body(const http::Request& req, Response& error, bool empty_is_object = false) {
    if (empty_is_object && req.body.find_first_not_of(" \t\r\n") == std::string::npos) return json::object();
    if (req.body_too_large) {
        error = gateway_error(400, 3, "Request body is too large");
        return std::nullopt;
    }
    // Depth is tested on the raw text, before the parser builds a tree from it.
    if (!common::json_depth_ok(req.body)) {
        error = gateway_error(400, 3, "Malformed request body: nested deeper than " + std::to_string(common::kMaxJsonDepth) + " levels");
        return std::nullopt;
    }
    // The last argument turns exceptions off, so bad text comes back as a discarded value, tested
    // next.
    json j = json::parse(req.body, nullptr, false);
    if (j.is_discarded()) {
        error = gateway_error(400, 3, "Malformed request body: not valid JSON (UTF-8)");
        return std::nullopt;
    }
    if (!j.is_object()) {
        error = gateway_error(400, 3, "Malformed request body: expected a JSON object");
        return std::nullopt;
    }
    return j;
}

// "vars": an object of strings; absent or null is empty.
std::optional<std::map<std::string, std::string>> read_vars(const json& body, Response& error) {
    // An empty map is a success here; nullopt means that error has been filled in.
    std::map<std::string, std::string> vars;
    auto it = body.find("vars");
    if (it == body.end() || it->is_null()) return vars;
    if (!it->is_object()) {
        error = gateway_error(400, 3, "Malformed request body: \"vars\" must be an object of strings");
        return std::nullopt;
    }
    for (auto v = it->begin(); v != it->end(); ++v) {
        if (!v->is_string()) {
            error = gateway_error(400, 3, "Malformed request body: var \"" + v.key() + "\" must be a string");
            return std::nullopt;
        }
        vars[v.key()] = v->get<std::string>();
    }
    return vars;
}

struct Tokens {
    std::string token, refresh_token;
};

// Signs both tokens from the same claims, with a key and an expiry of their own. At now = 1000
// with expiries of 60 and 3600 seconds, they end at 1060 and 4600. The shared tid lets one
// revocation end both, and iat is the time of the sign-in, which a refresh hands in unchanged.
Tokens issue_tokens(const Settings& s, const Account& a, std::string tid, std::int64_t iat,
                    const std::map<std::string, std::string>& vars, std::int64_t now) {
    TokenClaims c{std::move(tid), a.id, a.username, vars, now + s.session_expiry_sec, iat};
    Tokens t;
    t.token = sign_token(c, s.session_key);
    c.exp = now + s.refresh_expiry_sec;
    t.refresh_token = sign_token(c, s.refresh_key);
    return t;
}

}  // namespace

namespace wire {
// These three let the other API sources use the helpers of the unnamed namespace above, so their
// errors have the same form. The full qualification matters: a bare quote here would call itself.
std::string quote(std::string_view s) { return ::kivo::server::quote(s); }
http::Response gateway_error(int status, int code, std::string_view message) {
    return ::kivo::server::gateway_error(status, code, message);
}
std::optional<nlohmann::json> object_body(const http::Request& req, http::Response& error, bool empty_is_object) {
    return ::kivo::server::object_body(req, error, empty_is_object);
}
}  // namespace wire

// Decodes %XX, and '+' when asked. The query is read with '+' as a space; an RPC id in the path is
// not, so "a+b" stays "a+b" there. A broken escape gives nullopt and is not passed through.
std::optional<std::string> url_decode(std::string_view s, bool plus_is_space) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '%') {
            // Two more characters must follow the '%': "%41" has them and gives 'A', "%4" does
            // not. The digit tests also mean that stoi below cannot throw.
            if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
                return std::nullopt;
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// The codes are gRPC status numbers. Those not listed, such as 13 (internal), fall to 500.
int http_status_for(int code) {
    switch (code) {
    case 3: case 9: case 11: return 400;
    case 5: return 404;
    case 6: case 10: return 409;
    case 7: return 403;
    case 16: return 401;
    case 8: return 429;
    case 12: return 501;
    case 14: return 503;
    case 4: return 504;
    default: return 500;
    }
}

// Accounts that session tokens named and that the store had within the last account_check_sec:
// a token whose account was deleted is refused within that time, without a query on every call.
struct NakamaApi::AccountsSeen {
    struct Entry {
        // Steady time, so a change of the system clock neither stretches nor cuts short how long
        // an entry counts.
        std::int64_t at;  // steady seconds when seen
        Standing standing;
    };
    std::mutex m;
    std::unordered_map<std::string, Entry> at;  // by user id

    static std::int64_t now() {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    // A ttl of 0 or less turns the cache off. With a ttl of 30, an entry seen at 100 is used up to
    // 129 and refused at 130. The standing is returned by value, as the entry may change once the
    // lock is released.
    std::optional<Standing> fresh(const std::string& uid, std::int64_t ttl) {
        if (ttl <= 0) return std::nullopt;
        std::lock_guard lock(m);
        auto it = at.find(uid);
        if (it == at.end() || now() - it->second.at >= ttl) return std::nullopt;
        return it->second.standing;
    }
    void saw(const std::string& uid, const Standing& standing) {
        std::lock_guard lock(m);
        if (at.size() >= 200000) at.clear();  // bounded; the next calls look again
        at[uid] = Entry{now(), standing};
    }
    // The next RPC of this player then reads the standing from the store again. A uid that is not
    // held changes nothing.
    void forget(const std::string& uid) {
        std::lock_guard lock(m);
        at.erase(uid);
    }
};

// Holds no rules when the content could not supply them; wallet_json tests for that before each
// use.
struct NakamaApi::PetReader {
    std::optional<PetRules> rules;
};

// The sign-in workers number half the hardware threads but at least 2: 16 threads give 8, and
// hardware_concurrency() may return 0 when it cannot tell, which gives 2.
NakamaApi::NakamaApi(const Settings& settings, Store& store, const Registry& registry, const Content& content,
                     RequestObserver observer)
    : settings_(settings),
      store_(store),
      registry_(registry),
      content_(content),
      sessions_(std::make_unique<TokenCache>(settings.session_key)),
      signin_workers_(std::make_unique<Workers>(
          "signin", std::max(2, static_cast<int>(std::thread::hardware_concurrency()) / 2), 4096)),
      accounts_seen_(std::make_unique<AccountsSeen>()),
      observer_(std::move(observer)),
      pets_(std::make_unique<PetReader>()) {
    // Missing pet rules must not keep the server from starting, so the failure is logged and the
    // rules stay unset.
    try {
        pets_->rules = PetRules::from_content(content);
    } catch (const std::exception& e) {
        spdlog::debug("api: no pet rules ({}); GET /v2/account answers no wallet", e.what());
    }
}

// Stops the workers while the members their tasks use still exist.
NakamaApi::~NakamaApi() { shutdown(); }

// Reads the pet inside the caller's transaction and returns its three balances as JSON text. On
// nullopt, get_account leaves the wallet out of its reply.
std::optional<std::string> NakamaApi::wallet_json(Transaction& tx, const std::string& user_id, std::int64_t now) const {
    if (!pets_->rules) return std::nullopt;
    const auto pet = read_pet(tx, *pets_->rules, user_id, now);
    json w = json::object();
    w["coins"] = pet.coins;
    w["gems"] = pet.gems;
    w["tickets"] = pet.tickets;
    return w.dump();
}

// Reaches this process's cache alone. A log-out in another process is caught by session_ended,
// which asks the store on each RPC that has a session.
void NakamaApi::forget_account(const std::string& user_id) const { accounts_seen_->forget(user_id); }

// An owner may call this before the destructor does, and the pointer is not reset, so
// Workers::stop has to bear a second call.
void NakamaApi::shutdown() {
    if (signin_workers_) signin_workers_->stop();
}

// The blocking form, built on the callback form below. Do not call it from a sign-in worker: the
// account routes need a worker to answer, and the wait could last forever.
Response NakamaApi::handle(const http::Request& req) const {
    struct Wait {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Response> r;
    };
    // Shared, because the waiting thread can wake and return while the callback is still letting
    // go of the mutex; the callback's own reference keeps both alive until then.
    auto w = std::make_shared<Wait>();
    handle(req, [w](Response r) {
        std::lock_guard lock(w->m);
        w->r = std::move(r);
        w->cv.notify_all();
    });
    std::unique_lock lock(w->m);
    // The predicate covers a reply that came before this wait began, as it does when a request is
    // refused on the calling thread.
    w->cv.wait(lock, [&] { return w->r.has_value(); });
    return std::move(*w->r);
}

namespace {
int code_of(const Response& r) {
    if (r.status == 200) return 0;
    // Every error body starts {"code":N or holds ,"code":N}.
    auto at = r.body.find("\"code\":");
    // The key is 7 characters long, so atoi starts at the number. A message that holds the same
    // text cannot match, because quote puts a backslash before its quotation marks.
    return at == std::string::npos ? 0 : std::atoi(r.body.c_str() + at + 7);
}
}  // namespace

// Each path below ends in one call of answer, which is what gives the caller exactly one reply.
// Requests refused here do not reach routed.
void NakamaApi::handle(const http::Request& sent, http::Reply reply_to) const {
    const auto t0 = std::chrono::steady_clock::now();
    // A page of an allowed origin may read every reply; others get no CORS headers, so the
    // browser keeps the reply from them.
    std::string cors_origin;
    if (!sent.origin.empty() && cors_allowed(settings_.cors_origins, sent.origin)) cors_origin = sent.origin;
    // Captures by value, as it may run on another thread after this function has returned. A
    // negative code means the handler gave none, and code_of then reads it from the error body.
    auto answer = [this, t0, cors_origin, reply_to = std::move(reply_to)](Response r, std::string_view route,
                                                                          std::string_view rpc_id, int code) {
        if (!cors_origin.empty()) {
            r.headers.emplace_back("Access-Control-Allow-Origin", cors_origin);
            // The header above names a single origin, so a cache must store this reply per Origin.
            r.headers.emplace_back("Vary", "Origin");
        }
        // The record is made before reply_to takes the response, since it reads the status and
        // perhaps the body. The observer therefore runs before the reply is handed over.
        if (observer_) {
            RequestRecord rec{route, rpc_id, r.status, code < 0 ? code_of(r) : code,
                              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
            observer_(rec);
        }
        reply_to(std::move(r));
    };
    // A browser's preflight carries no credentials, so it is answered before any key or token is
    // asked for. An OPTIONS request without these two headers goes on to the routes and gets 501
    // or 404.
    if (sent.method == "OPTIONS" && !sent.origin.empty() && !sent.cors_request_method.empty()) {
        if (cors_origin.empty()) {
            spdlog::debug("cors: preflight from origin \"{}\" refused (not in cors_origins)", sent.origin.substr(0, 100));
            return answer(gateway_error(403, 7, "Origin not allowed"), "other", {}, 7);
        }
        Response r{200, "text/plain", "", {}};
        // Assigning the whole list here is fine because answer appends the
        // Access-Control-Allow-Origin header afterwards. Max-Age lets the browser reuse this
        // answer for ten minutes.
        r.headers = {{"Access-Control-Allow-Methods", "GET, HEAD, POST, PUT, DELETE"},
                     {"Access-Control-Allow-Headers", "Authorization, Content-Type, User-Agent"},
                     {"Access-Control-Max-Age", "600"}};
        return answer(std::move(r), "other", {}, 0);
    }
    // Bodies sent with Content-Encoding: gzip are read inflated, within the same size limit.
    std::optional<http::Request> inflated;
    if (!sent.content_encoding.empty() && lower_ascii(sent.content_encoding) != "identity") {
        if (lower_ascii(sent.content_encoding) != "gzip")
            return answer(gateway_error(400, 3, "Unsupported Content-Encoding \"" + sent.content_encoding.substr(0, 40) +
                                                    "\"; send gzip or none"),
                          "other", {}, 3);
        // The request comes in as const, so a copy takes the inflated body. From req on, the code
        // reads whichever of the two applies.
        inflated = sent;
        if (!sent.body_too_large) {
            auto body = wire::gunzip(sent.body, settings_.body_limit);
            if (!body.text) {
                if (body.too_large) inflated->body_too_large = true;
                else return answer(gateway_error(400, 3, "Request body is not valid gzip"), "other", {}, 3);
                inflated->body.clear();
            } else {
                inflated->body = std::move(*body.text);
            }
        }
    }
    const http::Request& req = inflated ? *inflated : sent;
    std::string_view target = req.target;
    const std::string_view path = target.substr(0, target.find('?'));
    // Asks for no key, and answers 503 when the store reports that it is not healthy.
    if (path == "/healthcheck") {
        if (req.method != "GET") return answer(gateway_error(501, 12, "Method Not Allowed"), "healthcheck", {}, 12);
        if (!store_.healthy()) return answer(gateway_error(503, 14, "Database unavailable"), "healthcheck", {}, 14);
        return answer(Response{200, "application/json", "{}", {}}, "healthcheck", {}, 0);
    }
    if (path == "/v2/account/authenticate/custom" || path == "/v2/account/session/refresh" ||
        path == "/v2/session/logout" || path == "/v2/account") {
        // The labels are string literals, so the view is still valid when the task runs later on a
        // worker.
        const std::string_view route = path == "/v2/account/authenticate/custom" ? "authenticate"
                                       : path == "/v2/account/session/refresh"   ? "refresh"
                                       : path == "/v2/session/logout"            ? "logout"
                                                                                 : "account";
        // The sign-in and refresh calls wait on the store: they run on the sign-in workers.
        auto task = [this, req, answer, route]() mutable {
            Response r;
            // This relies on routed replying before it returns, which holds for the four routes
            // sent here. An RPC replies later from the store and would write to an r that is gone,
            // so do not add one to this list.
            routed(req, [&](Response x, std::string_view, int) { r = std::move(x); });
            answer(std::move(r), route, {}, -1);
        };
        // The task carries its own copy of answer, so the original can still reply when the post
        // is refused. The task does not run in that case, and the client gets one reply.
        if (!signin_workers_->try_post(std::move(task)))
            answer(gateway_error(503, 14, "Server is busy; try again shortly"), route, {}, 14);
        return;
    }
    // An rpc_id arrives here only once the call has become store work. Refusals before that, such
    // as an unknown function or a bad key, pass an empty id and are recorded as "other", so ids
    // made up by clients do not enter the records.
    routed(req, [answer = std::move(answer)](Response r, std::string_view rpc_id, int code) {
        answer(std::move(r), rpc_id.empty() ? "other" : "rpc", rpc_id, code);
    });
}

// Splits the target, decodes the query and calls the handler for the path. A code of -1 goes with
// replies whose code stands only in their body.
void NakamaApi::routed(const http::Request& req, const Answer& reply) const {
    std::string_view target = req.target;
    const auto qpos = target.find('?');
    const std::string_view raw_path = target.substr(0, qpos);
    const std::string_view raw_query = qpos == std::string_view::npos ? std::string_view() : target.substr(qpos + 1);

    std::map<std::string, std::string> query;
    bool has_unwrap = false;
    // For "unwrap&a=1&a=2&" this gives unwrap with an empty value and a = 1. A key without '=' is
    // kept with an empty value.
    for (std::size_t start = 0; start < raw_query.size();) {
        auto amp = raw_query.find('&', start);
        if (amp == std::string_view::npos) amp = raw_query.size();
        auto part = raw_query.substr(start, amp - start);
        start = amp + 1;
        if (part.empty()) continue;  // clients end the query with '&'
        auto eq = part.find('=');
        auto key = url_decode(part.substr(0, eq), true);
        auto value = url_decode(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1), true);
        if (!key || !value) return reply(gateway_error(400, 3, "Malformed query string"), {}, 3);
        // Presence alone counts, so "unwrap=false" turns it on as well.
        if (*key == "unwrap") has_unwrap = true;
        query.emplace(std::move(*key), std::move(*value));  // the first of repeated keys wins
    }

    if (raw_path == "/v2/account/authenticate/custom") {
        if (req.method != "POST") return reply(gateway_error(501, 12, "Method Not Allowed"), {}, 12);
        return reply(authenticate_custom(req, query), {}, -1);
    }
    if (raw_path == "/v2/account/session/refresh") {
        if (req.method != "POST") return reply(gateway_error(501, 12, "Method Not Allowed"), {}, 12);
        return reply(refresh(req), {}, -1);
    }
    if (raw_path == "/v2/session/logout") {
        if (req.method != "POST") return reply(gateway_error(501, 12, "Method Not Allowed"), {}, 12);
        return reply(logout(req), {}, -1);
    }
    if (raw_path == "/v2/account") {
        // DELETE is not served: a player's purchases and referrals are not theirs to erase
        // with one call (an operator handles it).
        if (req.method == "GET") return reply(get_account(req), {}, -1);
        if (req.method == "PUT") return reply(update_account(req), {}, -1);
        return reply(gateway_error(501, 12, "Method Not Allowed"), {}, 12);
    }
    constexpr std::string_view kRpc = "/v2/rpc";
    // The slash is part of the test, so a path such as "/v2/rpcs" falls through to the 404.
    if (raw_path == kRpc || raw_path.starts_with("/v2/rpc/")) {
        if (req.method != "POST" && req.method != "GET") return reply(gateway_error(501, 12, "Method Not Allowed"), {}, 12);
        // "/v2/rpc" has 7 characters, and substr(8) on it would throw; min makes it substr(7), an
        // empty id that rpc refuses. "/v2/rpc/Foo" gives "Foo".
        auto id = url_decode(raw_path.substr(std::min(raw_path.size(), kRpc.size() + 1)), false);
        if (!id) return reply(rpc_error(400, 3, "RPC ID must be set"), {}, 3);
        return rpc(req, *id, query, has_unwrap, reply);
    }
    reply(gateway_error(404, 5, "Not Found"), {}, 5);
}

// Signs a wallet in: the key, the body and the id are checked, then the proof, then the account is
// found or made in one transaction, and tokens are issued last. No token is signed before the ban
// check has passed.
Response NakamaApi::authenticate_custom(const http::Request& req, const std::map<std::string, std::string>& query) const {
    if (auto e = check_server_key(req, settings_)) return *e;
    Response error;
    auto body = object_body(req, error);
    if (!body) return error;
    auto vars = read_vars(*body, error);
    if (!vars) return error;

    const auto now_tp = std::chrono::system_clock::now();
    const auto now = unix_now(now_tp);

    std::string id;
    if (auto it = body->find("id"); it != body->end() && !it->is_null()) {
        if (!it->is_string()) return gateway_error(400, 3, "Malformed request body: \"id\" must be a string");
        id = it->get<std::string>();
    }
    // Creating is the default. With create=false, an unknown wallet ends in the 404 below.
    bool create = true;
    if (auto it = query.find("create"); it != query.end()) {
        auto b = parse_bool(it->second);
        if (!b) return gateway_error(400, 3, "Invalid value for \"create\": expected true or false");
        create = *b;
    }
    std::string username;
    if (auto it = query.find("username"); it != query.end()) username = it->second;

    // The nonce is spent by any attempt that names one, even one refused below.
    std::optional<std::string> proof_failure;
    SigninExtras extras;
    bool proof_checked = false;
    // Leaves proof_failure in one of three states: unset for a good proof, a message for the
    // client when refused, and an empty string when the check itself failed, which becomes a 500
    // below and not a 401.
    auto check_proof = [&] {
        proof_checked = true;
        try {
            proof_failure = check_signin_proof(store_, settings_, id, *vars, now, &extras);
        } catch (const std::exception& e) {
            spdlog::error("signin: nonce store failed: {}", e.what());
            proof_failure = "";
        }
    };

    std::optional<Response> refused;
    if (id.empty()) refused = gateway_error(400, 3, "Custom ID is required.");
    else if (has_space_or_control(id)) refused = gateway_error(400, 3, "Custom ID invalid, no spaces or control characters allowed.");
    else if (id.size() < 6 || id.size() > 128) refused = gateway_error(400, 3, "Custom ID invalid, must be 6-128 bytes.");
    else if (auto why = username.empty() ? std::nullopt : username_refusal(username)) refused = gateway_error(400, 3, *why);
    if (refused) {
        // The result is ignored here, since the request is refused either way; the call is made
        // for its effect on the nonce.
        if (vars->contains("nonce") || vars->contains("message")) check_proof();
        return *refused;
    }

    check_proof();
    if (proof_failure) {
        if (proof_failure->empty()) return gateway_error(500, 13, "Error finding or creating user account.");
        spdlog::info("signin: refused account_id={} reason=\"{}\"", id, *proof_failure);
        return gateway_error(401, 16, *proof_failure);
    }

    // Addresses may come in mixed case. Lower case makes the different spellings of one wallet
    // find the same account.
    const std::string wallet = lower_ascii(id);
    // Carries the findings out of the transaction, so the replies and the tokens are made after it
    // has ended.
    struct Outcome {
        std::optional<Account> account;
        bool created = false;
        bool taken = false;
        Standing standing;
    };
    Outcome out;
    try {
        // Looking up and creating share one write transaction, along with the standing and the
        // sign-in record.
        out = store_.with(Access::Write, [&](Transaction& tx) {
            Outcome o;
            o.account = find_account_by_wallet(tx, wallet);
            if (!o.account && create) {
                try {
                    o.account = create_account(tx, wallet, username, now);
                    o.created = true;
                } catch (const UsernameTaken&) {
                    o.taken = true;
                }
            }
            if (o.account) {
                o.standing = read_standing(tx, o.account->id);
                // A banned player's attempt is not recorded as a sign-in.
                if (!o.standing.banned) {
                    record_signin(tx, o.account->id, now, http::client_address(req, settings_.trusted_proxies), o.created);
                    if (!extras.request_id.empty() || !extras.resources.empty())
                        record_signin_message(tx, o.account->id, now, extras.request_id, extras.resources);
                }
            }
            return o;
        });
    } catch (const StoreBusy& e) {
        spdlog::warn("signin: refused: {}", e.what());
        return gateway_error(503, 14, "Server is busy; try again shortly");
    } catch (const std::exception& e) {
        spdlog::error("signin: store failed: {}", e.what());
        return gateway_error(500, 13, "Error finding or creating user account.");
    }
    // Has to come before the next test: a taken name also leaves account unset and would otherwise
    // be answered with 404.
    if (out.taken) return gateway_error(409, 6, "Username is already in use.");
    if (!out.account) return gateway_error(404, 5, "User account not found.");
    if (out.standing.banned) {
        spdlog::info("signin: refused user={} banned", out.account->id);
        return gateway_error(403, 7, kBannedMessage);
    }

    // Tokens of this second would fall under a sign-out of this same second: issue past it.
    const auto iat = std::max(now, out.standing.signed_out_at + 1);
    // The fresh tid marks a new sign-in, so revoking it leaves the player's other sign-ins alone.
    const auto tokens = issue_tokens(settings_, *out.account, uuid_v4(), iat, *vars, now);
    spdlog::info("signin: user={} wallet={} created={}", out.account->id, out.account->wallet, out.created);
    // Nakama's member order; a false "created" is left out.
    std::string text = "{";
    if (out.created) text += "\"created\":true,";
    // Put together by hand because nlohmann::json sorts members by name, which would place
    // refresh_token before token.
    text += "\"token\":" + quote(tokens.token) + ",\"refresh_token\":" + quote(tokens.refresh_token) + "}";
    return Response{200, "application/json", std::move(text), {}};
}

// Trades a valid refresh token for a new pair. The account is read again, so the new tokens carry
// the current username, and a deleted, banned or signed-out player gets none.
Response NakamaApi::refresh(const http::Request& req) const {
    if (auto e = check_server_key(req, settings_)) return *e;
    Response error;
    auto body = object_body(req, error);
    if (!body) return error;
    auto vars = read_vars(*body, error);
    if (!vars) return error;
    std::string token;
    if (auto it = body->find("token"); it != body->end() && !it->is_null()) {
        if (!it->is_string()) return gateway_error(400, 3, "Malformed request body: \"token\" must be a string");
        token = it->get<std::string>();
    }
    if (token.empty()) return gateway_error(400, 3, "Refresh token is required.");

    const auto now = unix_now(std::chrono::system_clock::now());
    auto v = verify_token(token, settings_.refresh_key, now);
    // Checked with the refresh key, so a session token is no use here as long as the two keys
    // differ.
    if (v.status != TokenStatus::Valid) return gateway_error(401, 16, "Refresh token invalid or expired.");

    std::optional<Account> account;
    Standing standing;
    bool revoked = false;
    try {
        account = store_.with(Access::Read, [&](Transaction& tx) {
            standing = read_standing(tx, v.claims.uid);
            revoked = token_revoked(tx, v.claims.tid);
            return find_account(tx, v.claims.uid);
        });
    } catch (const std::exception& e) {
        spdlog::error("refresh: store failed: {}", e.what());
        return gateway_error(500, 13, "Internal error");
    }
    if (!account) return gateway_error(404, 5, "User account not found.");
    if (standing.banned) return gateway_error(403, 7, kBannedMessage);
    if (v.claims.iat <= standing.signed_out_at || revoked) return gateway_error(401, 16, "Refresh token invalid or expired.");

    // Sending vars replaces the old ones as a whole. An empty object reads the same as none, so it
    // keeps the old ones and cannot clear them.
    const auto& keep_vars = vars->empty() ? v.claims.vrs : *vars;
    // Keeping tid and iat ties the new pair to the first sign-in. With a fresh iat, a refreshed
    // token would slip past a later check against an earlier sign-out, and with a fresh tid a
    // revocation would miss it.
    const auto tokens = issue_tokens(settings_, *account, v.claims.tid, v.claims.iat, keep_vars, now);
    spdlog::debug("refresh: user={}", account->id);
    return Response{200, "application/json",
                    "{\"token\":" + quote(tokens.token) + ",\"refresh_token\":" + quote(tokens.refresh_token) + "}", {}};
}

// Checks the caller, the function and the payload at once, then submits the rest to the store. The
// reply is sent once, by fail here or by work.done later, so each refusal must return.
void NakamaApi::rpc(const http::Request& req, std::string_view raw_id, const std::map<std::string, std::string>& query,
                    bool has_unwrap, const Answer& reply) const {
    // The empty id is what makes handle record these refusals as "other".
    auto fail = [&](Response r, int code) { reply(std::move(r), {}, code); };
    if (raw_id.empty()) return fail(rpc_error(400, 3, "RPC ID must be set"), 3);
    // Ids are looked up in lower case, so a function registered under a name with capitals would
    // not be found.
    const std::string id = lower_ascii(raw_id);
    const auto now_tp = std::chrono::system_clock::now();

    // Who calls: ?http_key=, then Basic <http key>, then Bearer <session>.
    std::shared_ptr<const TokenClaims> session;
    // An empty ?http_key= is no key (Nakama's reading), so a Bearer token beside it counts.
    if (auto it = query.find("http_key"); it != query.end() && !it->second.empty()) {
        // A key in the query decides by itself: when it is wrong the call is refused, even if a
        // good Bearer token came with it.
        if (!constant_time_equal(it->second, settings_.http_key)) return fail(rpc_error(401, 16, "HTTP key invalid"), 16);
    } else if (!req.authorization.empty()) {
        const std::string_view auth = req.authorization;
        if (auth.size() > 7 && lower_ascii(auth.substr(0, 7)) == "bearer ") {
            session = sessions_->verify(auth.substr(7), unix_now(now_tp));
            if (!session) return fail(rpc_error(401, 16, "Auth token invalid"), 16);
        } else {
            auto user = basic_user(auth);
            if (!user || !constant_time_equal(*user, settings_.http_key))
                return fail(rpc_error(401, 16, "HTTP key invalid"), 16);
        }
    } else {
        return fail(rpc_error(401, 16, "Auth token or HTTP key required"), 16);
    }

    // Looked up after the key or token is checked, so callers without either cannot find out which
    // functions exist.
    const Rpc* fn = registry_.find(id);
    if (!fn) return fail(rpc_error(404, 5, "RPC function not found"), 5);
    // A server calling with the HTTP key has no player, and such a function needs one.
    if (fn->options.auth == Auth::Session && !session)
        return fail(rpc_error(401, 16, "This RPC needs a session token"), 16);
    if (req.body_too_large)
        return fail(rpc_error(400, 3, "Request body is larger than " + std::to_string(settings_.body_limit) + " bytes"), 3);

    // What the store work needs after this function has returned.
    struct Call {
        // A plain pointer into the registry, so the entry must stay in place until the work is
        // done.
        const Rpc* fn;
        std::shared_ptr<const TokenClaims> session;
        std::chrono::system_clock::time_point now;
        std::string payload;
        std::map<std::string, std::string> params;
        std::string result;
        std::string content_type;
        bool unwrap;
        Answer reply;
        std::string peer;
    };
    // The values follow the order of the fields in Call. session is moved in here, so code after
    // this line must use call->session.
    auto call = std::make_shared<Call>(
        Call{fn, std::move(session), now_tp, {}, {}, {}, req.content_type, has_unwrap, reply, http::client_address(req, settings_.trusted_proxies)});
    // A GET leaves the payload empty. A POST with unwrap takes the body as it is; without it the
    // body must be a JSON string, so "{\"a\":1}" with its quotation marks gives the payload
    // {"a":1}.
    if (req.method == "POST") {
        if (has_unwrap) {
            call->payload = req.body;
        } else if (!req.body.empty()) {
            if (!common::json_depth_ok(req.body))
                return fail(rpc_error(400, 3, "Request body nests deeper than " + std::to_string(common::kMaxJsonDepth) + " levels"), 3);
            json j = json::parse(req.body, nullptr, false);
            if (j.is_discarded()) return fail(rpc_error(400, 3, "Request body is not valid JSON (UTF-8)"), 3);
            if (!j.is_string()) return fail(rpc_error(400, 3, "Request body must be a JSON string holding the payload"), 3);
            call->payload = j.get<std::string>();
        }
    }
    // Matters for unwrap, where the raw body has not been through the JSON parser, which accepts
    // UTF-8 alone.
    if (!is_valid_utf8(call->payload)) return fail(rpc_error(400, 3, "Payload is not valid UTF-8"), 3);
    // The key is a secret and unwrap concerns this layer, so neither is shown to the function.
    for (const auto& [k, v] : query)
        if (k != "http_key" && k != "unwrap") call->params.emplace(k, v);

    Work work;
    work.access = fn->options.access;
    if (work.access == Access::Write && call->session) work.player = call->session->uid;
    // Holds this, so the object must outlive the work it has submitted; shutdown stops the sign-in
    // workers but not the store.
    work.fn = [this, call](Transaction& tx) {
        static const std::map<std::string, std::string> kNoVars;
        const auto& s = call->session;
        // A token outlives its account: one deleted since the sign-in is refused; so is a banned
        // player, and a token from before an operator signed the player out. The answer is kept
        // for account_check_sec; the console forgets it when it changes a player's standing.
        if (s) {
            auto seen = accounts_seen_->fresh(s->uid, settings_.account_check_sec);
            if (!seen) {
                // The LEFT JOIN tells two cases apart: no row means that the account is gone,
                // while nulls mean an account without a standing row, read as not banned and with
                // a cut-off of 0.
                auto row = tx.query_one(
                    "SELECT s.banned, s.signed_out_at FROM accounts a LEFT JOIN player_standing s ON s.user_id = a.id "
                    "WHERE a.id = ?",
                    s->uid);
                if (!row) throw RpcError{16, "Auth token invalid"};
                seen = Standing{!row->is_null(0) && row->integer(0) != 0, row->is_null(1) ? 0 : row->integer(1)};
                // Only accounts that exist are kept. A missing one throws above and is looked up
                // again on the next call.
                accounts_seen_->saw(s->uid, *seen);
            }
            if (seen->banned) throw RpcError{7, std::string(kBannedMessage)};
            if (s->iat <= seen->signed_out_at) throw RpcError{16, "Auth token invalid"};
            // A log-out in any process, at once: one statement of two primary-key probes (the
            // revoked sign-ins still within their expiry, and the player's "every session" cut-off).
            if (session_ended(tx, s->tid, s->uid, s->iat)) throw RpcError{16, "Auth token invalid"};
        }
        // The views point into the claims that call keeps alive. A call with the HTTP key gets an
        // empty user id, an empty name and no vars.
        RpcContext ctx{s ? std::string_view(s->uid) : std::string_view(), s ? std::string_view(s->usn) : std::string_view(),
                       tx,          content_,
                       settings_,   call->now,
                       s ? s->vrs : kNoVars, call->params, call->peer};
        call->result = call->fn->fn(ctx, call->payload);
    };
    // Sends the one reply of a submitted call. A null error means that work.fn ran through and
    // call->result holds the function's text.
    work.done = [call](std::exception_ptr error) {
        const Rpc& f = *call->fn;
        const std::string_view user = call->session ? std::string_view(call->session->uid) : std::string_view("-");
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const RpcError& e) {
                // An RpcError is meant for the client, so its code and message are passed on.
                // Other exceptions but StoreBusy are logged in full and answered with a plain
                // "Internal error".
                spdlog::debug("rpc: id={} user={} error code={} message=\"{}\"", f.id, user, e.code, e.message);
                return call->reply(function_error(e.code, e.message), f.id, e.code);
            } catch (const StoreBusy& e) {
                spdlog::warn("rpc: id={} user={} refused: {}", f.id, user, e.what());
                return call->reply(function_error(14, "Server is busy; try again shortly"), f.id, 14);
            } catch (const std::exception& e) {
                spdlog::error("rpc: id={} user={} failed: {}", f.id, user, e.what());
                return call->reply(function_error(13, "Internal error"), f.id, 13);
            } catch (...) {
                spdlog::error("rpc: id={} user={} failed with an unknown exception", f.id, user);
                return call->reply(function_error(13, "Internal error"), f.id, 13);
            }
        }
        spdlog::debug("rpc: id={} user={} ok", f.id, user);
        if (call->unwrap) {
            // The result goes out as raw bytes under the request's own content type, or text/plain
            // when it sent none.
            return call->reply(Response{200, call->content_type.empty() ? "text/plain" : call->content_type,
                                        std::move(call->result), {}},
                               f.id, 0);
        }
        // A JSON reply has to be UTF-8. quote would replace the bad bytes without a word, so the
        // call fails here instead.
        if (!is_valid_utf8(call->result)) {
            spdlog::error("rpc: id={} returned text that is not UTF-8", f.id);
            return call->reply(function_error(13, "Internal error"), f.id, 13);
        }
        // The result is quoted as a string: {"a":1} goes out as {"payload":"{\"a\":1}"}.
        call->reply(Response{200, "application/json", "{\"payload\":" + quote(call->result) + "}", {}}, f.id, 0);
    };
    // Copied first, because work may already be moved from when submit throws.
    auto done = work.done;
    try {
        store_.submit(std::move(work));
    } catch (...) {
        done(std::current_exception());  // refused before it ran: answered here, once
    }
}

}  // namespace kivo::server
