/*
 * Answers the HTTP requests of the operator console: its static pages, a sign-in with sessions,
 * and a JSON API that looks up players, reports metrics and changes player state. The constructor
 * checks the operators and loads the pages into memory. After that handle() is the way in: it
 * checks Host and Origin, splits path and query, and passes API calls to api(), which requires a
 * session for everything but login. Helpers refuse bad input by throwing Refusal, which handle()
 * turns into a JSON error. action() writes its audit row in the same transaction as the change.
 * Sessions and rate samples are shared between requests under m_.
 */
#include "backend/console/console.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "backend/api/nakama.hpp"
#include "backend/auth/crypto.hpp"
#include "backend/auth/signin.hpp"
#include "backend/console/password.hpp"
#include "backend/console/standing.hpp"
#include "backend/game/nft.hpp"
#include "backend/game/pet.hpp"
#include "backend/game/referral.hpp"
#include "backend/game/shop.hpp"
#include "backend/game/tutorial.hpp"
#include "backend/game/wardrobe.hpp"
#include "backend/store/accounts.hpp"
#include "common/json_depth.hpp"

namespace kivo::server::console {

using json = nlohmann::json;
using http::Response;
using Clock = std::chrono::steady_clock;

// The game rules read from the content once, at construction, so that lookups and grants need no
// parsing per request. ConsoleApi holds them through a unique_ptr, and this is where the type
// becomes complete.
struct ConsoleApi::Rules {
    PetRules pet;
    ShopRules shop;
    FoodCatalogue foods;
    ClothCatalogue clothes;
    NftRegistry nfts;
};

namespace {

constexpr std::string_view kCookie = "kivo_console";
// Upper limit of one grant or take. Balances have their own ceiling of ten times this, checked in
// action().
constexpr std::int64_t kMaxAmount = 1'000'000'000;
// Counted in bytes, not characters: 500 ASCII letters fit, but only 250 letters of two UTF-8
// bytes.
constexpr std::size_t kMaxReason = 500;

// Thrown by the field readers and by action() to end a call with a given HTTP status. It does not
// derive from std::exception, so handle() needs a catch clause of its own for it. Thrown inside a
// store transaction, it leaves before the audit row is written.
struct Refusal {
    int status;
    std::string message;
};

Response reply(int status, const json& body) {
    // Stored text such as a username may hold bytes that are not UTF-8. With the default error
    // handler dump() would throw on them and the whole reply would be lost; "replace" puts U+FFFD
    // in their place.
    Response r{status, "application/json", body.dump(-1, ' ', false, json::error_handler_t::replace), {}};
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return r;
}
Response error(int status, std::string_view message) { return reply(status, json{{"error", message}}); }

// Wall-clock seconds, for values that are stored or shown. Session lifetimes and rate windows use
// the steady clock instead, so setting the system time does not stretch or cut them.
std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
std::int64_t unix_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Finds one cookie in a Cookie header by cutting it at each ';' and dropping leading spaces. The
// name must be followed directly by '=', so "kivo_console2=x" does not match "kivo_console". The
// first match wins; an absent cookie and an empty one both give "", which session_of() treats as
// not signed in.
std::string cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        auto semi = header.find(';');
        auto part = header.substr(0, semi);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
            return std::string(part.substr(name.size() + 1));
        if (semi == std::string_view::npos) break;
        header.remove_prefix(semi + 1);
    }
    return {};
}

// Used on the configured names at start-up, and again in login() to decide whether a name typed by
// a stranger may appear in the log. With no spaces, quotes or line breaks allowed, a name cannot
// forge a log line.
bool good_operator_name(std::string_view n) {
    if (n.empty() || n.size() > 64) return false;
    return std::all_of(n.begin(), n.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-' || c == '.'; });
}

const char* content_type_of(std::string_view name) {
    if (name.ends_with(".html")) return "text/html; charset=utf-8";
    if (name.ends_with(".css")) return "text/css; charset=utf-8";
    if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (name.ends_with(".svg")) return "image/svg+xml";
    // Null also means "not a console page": the constructor skips such files, so file() finds a
    // type for each name it holds.
    return nullptr;
}

// A request body as a JSON object, or the refusal.
std::optional<json> object_body(const http::Request& req, Response& refusal) {
    // The comma expression fills the caller's refusal and yields nullopt in one return. Size and
    // nesting are checked on the raw text first, so an oversized or deeply nested body is refused
    // before a JSON tree is built from it.
    if (req.body_too_large) return refusal = error(400, "The request body is too large"), std::nullopt;
    if (!common::json_depth_ok(req.body)) return refusal = error(400, "The request body nests too deep"), std::nullopt;
    // With exceptions off, a syntax error comes back as a discarded value. Arrays, strings and
    // numbers are valid JSON but are refused too, because the callers look fields up by name.
    json j = json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return refusal = error(400, "The request body must be a JSON object"), std::nullopt;
    return j;
}

std::string text_field(const json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) throw Refusal{400, std::string("\"") + key + "\" must be a string"};
    return it->get<std::string>();
}

std::int64_t amount_field(const json& body, const char* key) {
    auto it = body.find(key);
    // The JSON type must be integer: 5 passes, while 5.0 and "5" are refused rather than rounded
    // or converted.
    if (it == body.end() || !it->is_number_integer())
        throw Refusal{400, std::string("\"") + key + "\" must be a whole number"};
    // An unsigned number above the signed range turns negative here, for example
    // 18446744073709551615 becomes -1, and the lower bound below then refuses it. Zero and
    // negative amounts are refused as well, so a grant cannot work as a take.
    const auto v = it->get<std::int64_t>();
    if (v < 1 || v > kMaxAmount) throw Refusal{400, std::string("\"") + key + "\" must be 1-1000000000"};
    return v;
}

// Estimates a percentile as the upper bound of the histogram bucket in which it falls, turned from
// seconds into milliseconds. With 10 calls and q = 0.99, want is ceil(9.9) = 10, so the bucket
// that holds the slowest call decides. With no calls it returns 0.
double percentile_ms(const Metrics::SeriesSnapshot& s, double q) {
    // The sum takes in the whole buckets array, including calls slower than the last bound. The
    // loop below goes only over the bounds, so a percentile among those slow calls falls through
    // to -1.
    const std::uint64_t total = std::accumulate(s.buckets.begin(), s.buckets.end(), std::uint64_t{0});
    if (total == 0) return 0;
    const auto want = static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(total)));
    std::uint64_t seen = 0;
    for (std::size_t b = 0; b < Metrics::kBuckets.size(); ++b) {
        seen += s.buckets[b];
        if (seen >= want) return Metrics::kBuckets[b] * 1000;
    }
    return -1;  // past the last bucket
}

const char* activity_name(PetActivity a) {
    switch (a) {
    case PetActivity::Sleeping: return "Sleeping";
    case PetActivity::Meditating: return "Meditating";
    default: return "Awake";
    }
}

json account_json(const Account& a) {
    return {{"id", a.id}, {"wallet", a.wallet}, {"username", a.username}, {"referral_code", a.referral_code},
            {"created_at", a.created_at}};
}

}  // namespace

// Fails with runtime_error on a bad operator list or missing pages, so a misconfigured console
// does not come up at all. standing_changed is called after a ban, unban or sign-out has gone
// through and may be empty.
ConsoleApi::ConsoleApi(const Settings& settings, Store& store, const Content& content, const Metrics& metrics,
                       std::function<void(const std::string&)> standing_changed)
    : settings_(settings),
      store_(store),
      metrics_(metrics),
      rules_(std::make_unique<Rules>(Rules{PetRules::from_content(content), ShopRules::from_content(content),
                                           FoodCatalogue::from_content(content), ClothCatalogue::from_content(content),
                                           NftRegistry::from_content(content)})),
      standing_changed_(std::move(standing_changed)),
      started_unix_(unix_now()),
      throttle_(settings.console_failures_per_min) {
    if (settings.console_operators.empty())
        throw std::runtime_error(
            "console: no operator account configured (console_operators); the console does not start without one");
    for (const auto& entry : settings.console_operators) {
        // The first colon separates name and hash, so the hash part may contain further colons. A
        // name cannot, because good_operator_name() refuses them.
        const auto colon = entry.find(':');
        const std::string name = entry.substr(0, colon);
        if (colon == std::string::npos || !good_operator_name(name))
            throw std::runtime_error("console_operators: an entry must be \"name:hash\" with a name of letters, digits, _ . -");
        if (!is_password_hash(std::string_view(entry).substr(colon + 1)))
            throw std::runtime_error("console_operators: the hash of \"" + name +
                                     "\" is not one kivo-server made (run: kivo-server hash-password)");
        // emplace() leaves an existing entry alone and reports false. A name listed twice is an
        // error here, since otherwise the first hash would win silently and the second password
        // would not work.
        if (!operators_.emplace(name, entry.substr(colon + 1)).second)
            throw std::runtime_error("console_operators: \"" + name + "\" is listed twice");
        // Tries the development password against each configured hash once at start-up. The result
        // is remembered by name, so login() needs only a set lookup to hold such operators to
        // loopback.
        if (verify_password(kDevelopmentPassword, entry.substr(colon + 1))) {
            dev_operators_.insert(name);
            spdlog::warn("console: operator \"{}\" has the development password; it signs in only from this "
                         "machine (loopback). Set a password of your own (kivo-server hash-password) for anything else",
                         name);
        }
    }
    // The names a page may reach the console by; a rebound name is refused even on loopback.
    if (settings.console_names.empty())
        names_ = {"127.0.0.1", "localhost", "[::1]"};
    // Names are stored in lower case because own_name() lowers what it looks up. Configured names
    // replace the loopback names above rather than add to them.
    for (const auto& n : settings.console_names) names_.insert(lower_ascii(n));
    // The listening address counts as a name unless it is a wildcard, which no browser would use
    // as an address. An IPv6 address gets the brackets it has in a Host header, so "::1" is stored
    // as "[::1]", the form own_name() compares.
    if (const auto& h = settings.console_host; h != "0.0.0.0" && h != "::" && !h.empty())
        names_.insert(h.find(':') != std::string::npos && h.front() != '[' ? "[" + lower_ascii(h) + "]" : lower_ascii(h));
    std::error_code ec;
    // The pages are read into memory once, so a changed file shows up only after a restart.
    // Subdirectories are not entered. If the directory cannot be opened, ec is set and the loop
    // does not run; the check after it reports that.
    for (const auto& e : std::filesystem::directory_iterator(settings.console_assets, ec)) {
        const auto name = e.path().filename().string();
        if (!e.is_regular_file() || !content_type_of(name)) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        files_[name] = text.str();
    }
    if (ec || !files_.contains("index.html"))
        throw std::runtime_error("console: cannot read the console pages in \"" + settings.console_assets + "\"");
}

// Defined here and not in the header because deleting through the unique_ptr needs the complete
// Rules type.
ConsoleApi::~ConsoleApi() = default;

// Looks the name up in the map filled at start-up and does not touch the disk. A path such as
// "../settings.toml" is therefore just an unknown key and gives 404.
Response ConsoleApi::file(std::string_view name) const {
    auto it = files_.find(std::string(name));
    if (it == files_.end()) return Response{404, "text/plain", "Not Found\n", {}};
    Response r{200, content_type_of(name), it->second, {}};
    // Scripts, styles and requests may come only from the console's own origin, and inline scripts
    // do not run. A page that needs an inline script or an outside resource will break under this
    // policy. Images may also be data: URLs.
    r.headers.emplace_back("Content-Security-Policy",
                           "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; form-action 'self'");
    r.headers.emplace_back("X-Frame-Options", "DENY");
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    r.headers.emplace_back("Referrer-Policy", "no-referrer");
    return r;
}

// Tells whether a "host" or "host:port" text names this console. The port is checked for form
// only, not against the listening port, so a forwarded port works. An empty text matches nothing
// unless an empty name was configured.
bool ConsoleApi::own_name(std::string_view host_port) const {
    std::string_view name = host_port, port;
    // An IPv6 literal contains colons of its own, so the port is looked for after the closing
    // bracket. "[::1]:7360" splits into "[::1]" and ":7360"; the brackets stay on because names_
    // holds them.
    if (name.starts_with('[')) {
        const auto end = name.find(']');
        if (end == std::string_view::npos) return false;
        port = name.substr(end + 1);
        name = name.substr(0, end + 1);
    } else if (const auto colon = name.find(':'); colon != std::string_view::npos) {
        port = name.substr(colon);
        name = name.substr(0, colon);
    }
    // The size includes the colon, so 2 to 6 characters mean one to five digits: ":1" and ":65535"
    // pass, a lone ":" and ":80a" do not.
    if (!port.empty() && (port.size() < 2 || port.size() > 6 || port[0] != ':' ||
                          !std::all_of(port.begin() + 1, port.end(), [](unsigned char c) { return std::isdigit(c); })))
        return false;
    return names_.contains(lower_ascii(name));
}

// Entry point for each console request. The Host check comes before everything else, so a request
// under a foreign name gets neither pages nor API. Exceptions of API calls end here and become
// JSON errors.
Response ConsoleApi::handle(const http::Request& req) {
    // DNS rebinding: a page of another site whose name now points here still sends its own name.
    if (!own_name(req.host))
        return error(403, "This console answers only to its own names (console_names); the request's Host is not one");
    if (!req.origin.empty()) {
        std::string_view o = req.origin;
        // Strips the scheme so that own_name() can judge the rest. An Origin of "null", which
        // browsers send for sandboxed pages, has no scheme and is refused. Requests without an
        // Origin header skip this block.
        const bool schemed = o.starts_with("http://") ? (o.remove_prefix(7), true)
                             : o.starts_with("https://") ? (o.remove_prefix(8), true)
                                                         : false;
        if (!schemed || !own_name(o)) return error(403, "Requests from other sites are refused");
    }
    std::string_view target = req.target;
    const auto qpos = target.find('?');
    const std::string_view path = target.substr(0, qpos);
    std::map<std::string, std::string> query;
    if (qpos != std::string_view::npos) {
        std::string_view q = target.substr(qpos + 1);
        while (!q.empty()) {
            auto amp = q.find('&');
            auto part = q.substr(0, amp);
            auto eq = part.find('=');
            auto k = url_decode(part.substr(0, eq), true);
            auto v = url_decode(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1), true);
            // A broken escape in any key or value refuses the whole request, rather than letting a
            // call run with half of its parameters.
            if (!k || !v) return error(400, "Malformed query string");
            // emplace() keeps the first value of a repeated key: "?id=a&id=b" looks up a.
            query.emplace(std::move(*k), std::move(*v));
            if (amp == std::string_view::npos) break;
            q.remove_prefix(amp + 1);
        }
    }
    if (path == "/" || path == "/console" || path == "/console/") {
        if (req.method != "GET") return error(405, "Method Not Allowed");
        return file("index.html");
    }
    constexpr std::string_view kApi = "/console/api/";
    if (path.starts_with(kApi)) {
        try {
            return api(req, path.substr(kApi.size()), query);
        } catch (const Refusal& r) {
            return error(r.status, r.message);
        } catch (const RpcError& e) {
            return error(e.code == 5 ? 404 : 400, e.message);
        } catch (const StoreBusy&) {
            return error(503, "The store is busy; try again shortly");
        } catch (const std::exception& e) {
            spdlog::error("console: {} failed: {}", path, e.what());
            return error(500, "Internal error; see the server log");
        }
    }
    // The 9 is the length of "/console/", so "/console/app.js" asks for "app.js". API paths have
    // returned above and do not reach this line.
    if (path.starts_with("/console/") && req.method == "GET") return file(path.substr(9));
    return Response{404, "text/plain", "Not Found\n", {}};
}

// Served over TLS (by a trusted proxy in front): the browser must never send the cookie in clear.
std::string ConsoleApi::secure_attribute(const http::Request& req) const {
    return http::came_over_tls(req, settings_.trusted_proxies) ? "; Secure" : "";
}

// Returns a copy of the session, so the caller can go on using it after the lock is released, even
// if another request signs the same operator out. An expired session is erased when it is met. Use
// does not extend the lifetime; it is fixed at sign-in. token_out is written only when a session
// is found.
std::optional<ConsoleApi::Session> ConsoleApi::session_of(const http::Request& req, std::string* token_out) {
    const auto token = cookie_value(req.cookie, kCookie);
    if (token.empty()) return std::nullopt;
    std::lock_guard lock(m_);
    auto it = sessions_.find(token);
    if (it == sessions_.end()) return std::nullopt;
    if (Clock::now() >= it->second.expires) {
        sessions_.erase(it);
        return std::nullopt;
    }
    if (token_out) *token_out = token;
    return it->second;
}

// Order matters here: method, Origin, login, session, CSRF token, then the call itself. A new call
// added below the CSRF check is covered by all of them. A known name with the wrong method ends in
// the 404 at the bottom, except login, which answers 405.
Response ConsoleApi::api(const http::Request& req, std::string_view name, const std::map<std::string, std::string>& query) {
    const bool post = req.method == "POST";
    if (!post && req.method != "GET") return error(405, "Method Not Allowed");
    // A browser names the page a POST comes from: only this console's own pages may send one (the
    // Origin is one of the console's names, checked in handle(), and the same one as the Host).
    if (post && !req.origin.empty() && req.origin != "http://" + req.host && req.origin != "https://" + req.host)
        return error(403, "Requests from other sites are refused");
    // Comes before the session check because a caller who signs in has no session, and so no CSRF
    // token, yet.
    if (name == "login") return post ? login(req) : error(405, "Method Not Allowed");

    std::string token;
    auto who = session_of(req, &token);
    if (!who) return error(401, "Not signed in, or the sign-in has expired");
    // The browser attaches the cookie by itself, but this header has to be set by a script that
    // has read the token from the login or "me" reply. The comparison takes constant time so that
    // response times do not reveal how much of a guess was right.
    if (post && (req.csrf_token.empty() || !constant_time_equal(req.csrf_token, who->csrf)))
        return error(403, "Missing or wrong CSRF token (X-CSRF-Token)");

    if (name == "logout" && post) {
        {
            std::lock_guard lock(m_);
            // Removing the entry ends the session on the server, so a copy of the cookie kept
            // elsewhere stops working too.
            sessions_.erase(token);
        }
        spdlog::info("console: operator={} signed out", who->operator_name);
        auto r = reply(200, json{{"signed_out", true}});
        // Max-Age=0 makes the browser drop the cookie. The Path must be the one login() set, or
        // the browser would treat this as a different cookie and keep the old one.
        r.headers.emplace_back("Set-Cookie", std::string(kCookie) + "=; Path=/console; HttpOnly; SameSite=Strict; Max-Age=0" +
                                                 secure_attribute(req));
        return r;
    }
    // Gives a reloaded page its CSRF token again; the page cannot read the session cookie itself
    // because that is HttpOnly.
    if (name == "me" && !post) return reply(200, json{{"operator", who->operator_name}, {"csrf", who->csrf}});
    if (name == "status" && !post) return status();
    if (name == "search" && !post) return search(query);
    if (name == "player" && !post) return player(query);
    if (name == "audit" && !post) return audit(query);
    if (name == "action" && post) return action(*who, req);
    return error(404, "Unknown console call");
}

// Checks the password and opens a session. Missing fields throw Refusal and end as 400. The
// throttle is asked before any hashing, so an attempt that has to wait costs no password hash.
Response ConsoleApi::login(const http::Request& req) {
    Response refusal;
    auto body = object_body(req, refusal);
    if (!body) return refusal;
    const auto name = text_field(*body, "name");
    const auto password = text_field(*body, "password");
    const auto peer = http::parse_ip(req.peer).value_or(req.peer);
    const auto from = http::address_group(peer);  // an IPv6 guesser by its /64
    if (const auto wait = throttle_.wait_sec(name, from); wait > 0)
        return error(429, "Too many wrong passwords; try again in " + std::to_string(wait) + " s");
    auto op = operators_.find(name);
    // An unknown name costs the same hash as a known one, so names cannot be told apart by time.
    static const std::string kDummy = hash_password("not a password");
    // verify_password() must stay on the left of &&. The other way round, an unknown name would
    // skip the hash and answer faster. The name test on the right then refuses even a password
    // that happens to match the dummy.
    const bool ok = verify_password(password, op == operators_.end() ? kDummy : op->second) && op != operators_.end();
    if (!ok) {
        throttle_.failed(name, from);
        spdlog::warn("console: wrong password for operator \"{}\" from {}", good_operator_name(name) ? name : "?", peer);
        return error(401, "Wrong operator name or password");
    }
    // The password was right, so the throttle is told of a success even if the loopback rule below
    // goes on to refuse the operator. That refusal does not count as a wrong password.
    throttle_.succeeded(name, from);
    if (dev_operators_.contains(name) && !http::is_loopback_ip(peer)) {
        spdlog::warn("console: operator \"{}\" has the development password; refused from {}", name, peer);
        return error(403, "This operator has the development password, which signs in only from this machine; "
                          "set a password of your own (kivo-server hash-password)");
    }
    const auto now = Clock::now();
    std::lock_guard lock(m_);
    // Sweeps out expired sessions at each sign-in. session_of() erases one only when its cookie
    // comes back, so abandoned sessions would otherwise pile up in the map.
    for (auto it = sessions_.begin(); it != sessions_.end();)
        it = now >= it->second.expires ? sessions_.erase(it) : std::next(it);
    const auto token = base64url_encode(random_bytes(32));
    // The CSRF token is random and separate from the session token, so handing it to page scripts
    // does not reveal the cookie's value. The cookie's Max-Age below uses the same setting as
    // expires, so browser and server forget the session at about the same time.
    Session s{name, base64url_encode(random_bytes(24)), now + std::chrono::seconds(settings_.console_session_sec)};
    sessions_[token] = s;
    spdlog::info("console: operator={} signed in from {}", name, peer);
    auto r = reply(200, json{{"operator", name}, {"csrf", s.csrf}});
    r.headers.emplace_back("Set-Cookie", std::string(kCookie) + "=" + token +
                                             "; Path=/console; HttpOnly; SameSite=Strict; Max-Age=" +
                                             std::to_string(settings_.console_session_sec) + secure_attribute(req));
    return r;
}

// Reports counters since the start, plus rates over a recent window. The rates come from comparing
// the current counts with an earlier sample that a previous status call left in samples_, so how
// the page polls decides which window it gets.
Response ConsoleApi::status() {
    const auto snap = metrics_.snapshot();
    const auto now = Clock::now();
    Sample current{now, {}};
    // The separator keeps route and id apart in the key; without it "ab" + "c" and "a" + "bc"
    // would share one count.
    for (const auto& s : snap) current.counts[s.route + '\x1f' + s.id] = s.count;
    // Rates over the last minute at most: against the oldest sample kept, else since the start.
    Sample base{started_, {}};
    {
        std::lock_guard lock(m_);
        while (!samples_.empty() && now - samples_.front().at > std::chrono::seconds(60)) samples_.pop_front();
        // Samples older than 60 s are gone by now, so the front is the oldest usable one. It must
        // be at least a second old, or a few calls would be divided by a tiny window. When polled
        // every 5 s, the window grows to about 60 s and stays there. After a long pause no sample
        // is left, and the rate is the average since the start.
        if (!samples_.empty() && now - samples_.front().at >= std::chrono::seconds(1)) base = samples_.front();
        // Stores at most one sample a second, which keeps the deque to about 60 entries however
        // often or by however many pages this is polled.
        if (samples_.empty() || now - samples_.back().at >= std::chrono::seconds(1)) samples_.push_back(current);
    }
    // The floor of a millisecond prevents a division by zero when the call comes right at the
    // start.
    const double window = std::max(0.001, std::chrono::duration<double>(now - base.at).count());
    json rows = json::array();
    std::uint64_t total = 0, errors = 0;
    double total_rate = 0;
    for (const auto& s : snap) {
        const auto key = s.route + '\x1f' + s.id;
        const auto before = base.counts.contains(key) ? base.counts.at(key) : 0;
        // The counts are unsigned, so subtracting a larger earlier count would wrap to a huge
        // number; min() turns that case into a rate of 0. A series that the base sample lacks
        // counts from 0. Example: 1300 now and 1000 before over 60 s gives 5 per second.
        const double rate = static_cast<double>(s.count - std::min(before, s.count)) / window;
        total += s.count;
        errors += s.errors;
        total_rate += rate;
        rows.push_back({{"route", s.route},
                        {"id", s.id},
                        {"count", s.count},
                        {"errors", s.errors},
                        {"per_sec", std::round(rate * 100) / 100},
                        {"mean_ms", s.count ? std::round(static_cast<double>(s.micros) / static_cast<double>(s.count)) / 1000 : 0.0},
                        {"p50_ms", percentile_ms(s, 0.50)},
                        {"p99_ms", percentile_ms(s, 0.99)}});
    }
    const auto st = store_.stats();
    return reply(200, json{{"uptime_sec", std::chrono::duration_cast<std::chrono::seconds>(now - started_).count()},
                           {"started_at", started_unix_},
                           {"requests", total},
                           {"errors", errors},
                           {"per_sec", std::round(total_rate * 100) / 100},
                           {"window_sec", std::round(window * 10) / 10},
                           {"rpcs", rows},
                           {"store",
                            {{"kind", store_.kind()},
                             {"healthy", store_.healthy()},
                             {"commits", st.commits},
                             {"failed", st.work_failed},
                             {"busy", st.busy_refusals},
                             {"queued", st.queued},
                             {"db_seconds", static_cast<double>(st.db_micros) / 1e6}}}});
}

// Finds up to 20 players by one text that may be an id, wallet, referral code or link, or
// username. One query tries the four meanings together, and each hit is then labelled with the
// meaning that matched.
Response ConsoleApi::search(const std::map<std::string, std::string>& query) {
    auto it = query.find("q");
    std::string q = it == query.end() ? "" : it->second;
    while (!q.empty() && std::isspace(static_cast<unsigned char>(q.front()))) q.erase(q.begin());
    while (!q.empty() && std::isspace(static_cast<unsigned char>(q.back()))) q.pop_back();
    if (q.empty() || q.size() > 256 || !is_valid_utf8(q))
        return error(400, "Search by wallet address, user id or referral code (or link)");
    // A pasted invite link is reduced to its code; text in which no code is found is tried as the
    // code itself. The wallet comparison uses lower case, so an address in mixed checksum case is
    // found as well.
    const auto code = referral_code_in(q).value_or(q);
    const auto wallet = lower_ascii(q);
    auto found = store_.with(Access::Read, [&](Transaction& tx) {
        std::vector<Row> rows = tx.query(
            "SELECT id, wallet, username, referral_code, created_at FROM accounts "
            "WHERE id = ? OR wallet = ? OR referral_code = ? OR username = ? ORDER BY created_at LIMIT 20",
            q, wallet, code, q);
        // The start of an address finds its players too.
        if (rows.empty() && wallet.starts_with("0x") && wallet.size() >= 6)
            rows = tx.query(
                "SELECT id, wallet, username, referral_code, created_at FROM accounts "
                "WHERE substr(wallet, 1, ?) = ? ORDER BY created_at LIMIT 20",
                static_cast<std::int64_t>(wallet.size()), wallet);
        return rows;
    });
    // A username may read like another player's wallet or code (both are public): the player the
    // text names exactly comes first and is marked, so the operator acts on the right one.
    struct Found {
        // match points to a string literal, so it stays valid when the struct is moved or sorted.
        Account account;
        const char* match;
        int rank;
    };
    std::vector<Found> ranked;
    for (const auto& r : found) {
        Account a{r.text(0), r.text(1), r.text(2), r.text(3), r.integer(4)};
        // Tests the strongest meaning first, so a player whose username equals their own wallet is
        // labelled "wallet". Rows of the second query equal none of the four texts and end up as
        // "wallet_start".
        const char* match = a.id == q ? "id" : a.wallet == wallet ? "wallet" : a.referral_code == code ? "referral_code"
                            : a.username == q                      ? "username"
                                                                   : "wallet_start";
        // A string_view compares the characters; comparing the const char* directly would compare
        // addresses.
        const std::string_view m = match;
        const int rank = m == "username" ? 1 : m == "wallet_start" ? 2 : 0;
        ranked.push_back({std::move(a), match, rank});
    }
    // The sort has to be stable so that players of the same rank keep the query's order, oldest
    // account first.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Found& a, const Found& b) { return a.rank < b.rank; });
    json out = json::array();
    for (const auto& f : ranked) {
        auto j = account_json(f.account);
        j["match"] = f.match;
        // True for id, wallet and referral code only. A username match is not marked exact, since
        // players with a confusing name are the very case this ordering is for.
        j["exact"] = f.rank == 0;
        out.push_back(std::move(j));
    }
    return reply(200, json{{"players", out}});
}

namespace {
// Turns audit rows into JSON for both player() and audit(). The column numbers follow the order in
// kAuditSelect, so the two must change together. A detail that does not parse is shown as its raw
// text instead of dropping the entry.
json audit_rows(const std::vector<Row>& rows) {
    json out = json::array();
    for (const auto& r : rows) {
        json detail = json::parse(r.text(5), nullptr, false);
        out.push_back({{"id", r.text(0)},
                       {"at_ms", r.integer(1)},
                       {"operator", r.text(2)},
                       {"action", r.text(3)},
                       {"user_id", r.text(4)},
                       {"detail", detail.is_discarded() ? json(r.text(5)) : detail},
                       {"reason", r.text(6)},
                       {"seq", r.integer(7)}});
    }
    return out;
}
constexpr const char* kAuditSelect =
    "SELECT id, at_ms, operator, action, user_id, detail, reason, seq FROM console_audit ";
}  // namespace

// Collects one player's full record in a single read of the store: balances, items, games,
// referrals, sign-ins, standing and audit entries. An unknown id leaves the lambda as nullopt and
// becomes 404 outside it.
Response ConsoleApi::player(const std::map<std::string, std::string>& query) {
    auto it = query.find("id");
    if (it == query.end() || it->second.empty()) return error(400, "Which player? (?id=USER_ID)");
    const auto& id = it->second;
    const auto& R = *rules_;
    auto out = store_.with(Access::Read, [&](Transaction& tx) -> std::optional<json> {
        auto account = find_account(tx, id);
        if (!account) return std::nullopt;
        const auto now = unix_now();
        const auto pet = read_pet(tx, R.pet, id, now);
        json bars, stats;
        for (auto b : {PetBar::Fatigue, PetBar::Satiety, PetBar::Mood, PetBar::Physical})
            bars[to_string(b)] = shown(pet.bars[static_cast<std::size_t>(b)]);
        for (auto s : {PetStat::Strength, PetStat::Agility, PetStat::Stamina, PetStat::Intellect})
            stats[to_string(s)] = pet.stats[static_cast<std::size_t>(s)];
        json food = json::array();
        for (const auto& f : R.foods.items())
            if (auto n = food_count(tx, id, f.name); n > 0) food.push_back({{"name", f.name}, {"portions", n}});
        json wardrobe = json::array();
        for (const auto& name : wardrobe_all(tx, id)) {
            const auto* item = R.clothes.find(name);
            // An item that has since left the catalogue is still listed, with an empty tag,
            // because the player still owns it.
            wardrobe.push_back({{"name", name}, {"tag", item ? item->tag : ""}});
        }
        json worn = json::object();
        for (const auto& r : tx.query("SELECT category, item FROM closet_worn WHERE user_id = ? ORDER BY category", id))
            worn[r.text(0)] = r.text(1);
        json nft_ids = json::array();
        // Held tokens are worked out from the wallet and the registry rather than read from the
        // database. The starter-look setting is passed along so that the list follows the same
        // switch as the server's configuration.
        for (const auto* t : R.nfts.tokens_of(account->wallet, settings_.nft_starter_look)) nft_ids.push_back(t->id);
        auto nft_row = tx.query_one("SELECT token_id FROM closet_nft WHERE user_id = ?", id);
        // Stays null when the player has no row in the table, which tells the page that there is
        // no such game.
        json memory = nullptr, training = nullptr;
        if (auto m = tx.query_one("SELECT stage, state, pairs_found, score, reward, started_ms, deadline_ms "
                                  "FROM memory_games WHERE user_id = ?", id))
            memory = {{"stage", m->integer(0)}, {"state", m->integer(1)}, {"pairs_found", m->integer(2)},
                      {"score", m->integer(3)}, {"reward", m->integer(4)}, {"started_ms", m->integer(5)},
                      {"deadline_ms", m->integer(6)}};
        if (auto t = tx.query_one("SELECT state, turn, player_hp, bot_hp, reward, started_at, updated_at "
                                  "FROM training_fights WHERE user_id = ?", id))
            training = {{"state", t->integer(0)}, {"turn", t->integer(1)}, {"player_hp", t->integer(2)},
                        {"bot_hp", t->integer(3)}, {"reward", t->integer(4)}, {"started_at", t->integer(5)},
                        {"updated_at", t->integer(6)}};
        json invited = json::array();
        // The list stops at 100 invited players; the "count" in the reply comes from
        // referral_count() and not from the length of this list.
        for (const auto& r : tx.query("SELECT a.id, a.wallet, r.created_at FROM referrals r JOIN accounts a "
                                      "ON a.id = r.invited_id WHERE r.referrer_id = ? ORDER BY r.created_at LIMIT 100", id))
            invited.push_back({{"id", r.text(0)}, {"wallet", r.text(1)}, {"at", r.integer(2)}});
        json invited_by = nullptr;
        if (auto r = tx.query_one("SELECT a.id, a.wallet FROM referrals r JOIN accounts a ON a.id = r.referrer_id "
                                  "WHERE r.invited_id = ?", id))
            invited_by = {{"id", r->text(0)}, {"wallet", r->text(1)}};
        json signins = json::array();
        for (const auto& r : tx.query("SELECT at, peer, created FROM signin_history WHERE user_id = ? "
                                      "ORDER BY at DESC LIMIT 50", id))
            signins.push_back({{"at", r.integer(0)}, {"peer", r.text(1)}, {"created", r.integer(2) != 0}});
        // A player without a row in player_standing has not been banned or signed out by an
        // operator, so these defaults stand for the missing row.
        json standing = {{"banned", false}, {"ban_reason", ""}, {"signed_out_at", 0}};
        if (auto r = tx.query_one("SELECT banned, ban_reason, signed_out_at FROM player_standing WHERE user_id = ?", id))
            standing = {{"banned", r->integer(0) != 0}, {"ban_reason", r->text(1)}, {"signed_out_at", r->integer(2)}};
        return json{{"account", account_json(*account)},
                    {"standing", standing},
                    {"pet",
                     {{"bars", bars}, {"stats", stats}, {"coins", pet.coins}, {"gems", pet.gems},
                      {"tickets", pet.tickets}, {"activity", activity_name(pet.activity)}}},
                    {"food", food},
                    {"wardrobe", wardrobe},
                    {"worn", worn},
                    {"nft", {{"held", nft_ids}, {"worn", nft_row && !nft_row->is_null(0) ? json(nft_row->text(0)) : json(nullptr)}}},
                    {"tutorial", to_string(tutorial_step(tx, id))},
                    {"memory", memory},
                    {"training", training},
                    {"referrals",
                     {{"link", referral_link(settings_, *account)}, {"count", referral_count(tx, id)},
                      {"invited", invited}, {"invited_by", invited_by}}},
                    {"signins", signins},
                    {"audit", audit_rows(tx.query(std::string(kAuditSelect) + "WHERE user_id = ? ORDER BY seq DESC LIMIT 100", id))},
                    {"catalogue",
                     {{"foods", [&] { json a = json::array(); for (const auto& f : R.foods.items()) a.push_back(f.name); return a; }()},
                      {"clothes", [&] { json a = json::array(); for (const auto& c : R.clothes.items()) a.push_back(c.name); return a; }()}}}};
    });
    if (!out) return error(404, "No player with that user id");
    return reply(200, *out);
}

// Lists the newest 200 audit entries, of one player if "user" is given and not empty, else of
// everyone. Sorting goes by seq and not by time, because two entries can share a millisecond.
Response ConsoleApi::audit(const std::map<std::string, std::string>& query) {
    auto it = query.find("user");
    auto rows = store_.with(Access::Read, [&](Transaction& tx) {
        if (it != query.end() && !it->second.empty())
            return tx.query(std::string(kAuditSelect) + "WHERE user_id = ? ORDER BY seq DESC LIMIT 200", it->second);
        return tx.query(std::string(kAuditSelect) + "ORDER BY seq DESC LIMIT 200");
    });
    return reply(200, json{{"entries", audit_rows(rows)}});
}

// Carries out one operator action on one player. Input, limits, the change and the audit row are
// handled inside one write transaction, so the values checked are the ones changed. A new kind
// needs a branch that fills detail, and its name in the message for unknown actions.
Response ConsoleApi::action(const Session& who, const http::Request& req) {
    Response refusal;
    auto body = object_body(req, refusal);
    if (!body) return refusal;
    const auto user = text_field(*body, "user_id");
    const auto kind = text_field(*body, "action");
    auto reason = text_field(*body, "reason");
    while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back()))) reason.pop_back();
    while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.front()))) reason.erase(reason.begin());
    // Checked after trimming, so a reason made of spaces does not pass.
    if (reason.empty()) throw Refusal{400, "A reason is required for every action"};
    if (reason.size() > kMaxReason || !is_valid_utf8(reason)) throw Refusal{400, "The reason must be UTF-8 text of at most 500 bytes"};
    const auto& R = *rules_;

    auto balance_of = [&](const json& b) {
        const auto name = text_field(b, "balance");
        if (name == "coins") return Balance::Coins;
        if (name == "gems") return Balance::Gems;
        if (name == "tickets") return Balance::Tickets;
        throw Refusal{400, "\"balance\" must be coins, gems or tickets"};
    };
    auto balance_value = [](const PetState& p, Balance b) {
        return b == Balance::Coins ? p.coins : b == Balance::Gems ? p.gems : p.tickets;
    };

    json result;
    store_.transact(
        Access::Write,
        [&](Transaction& tx) {
            // Comes first so that no branch can create rows for a user id that has no account.
            if (!find_account(tx, user)) throw Refusal{404, "No player with that user id"};
            const auto now = unix_now();
            json detail = json::object();
            if (kind == "grant" || kind == "take") {
                const auto b = balance_of(*body);
                const auto amount = amount_field(*body, "amount");
                const auto before = balance_value(read_pet(tx, R.pet, user, now), b);
                std::int64_t after = 0;
                if (kind == "grant") {
                    // Only tickets have a limit from the shop rules. With a limit of 10 and 8
                    // held, granting 3 is refused since 8 + 3 is 11; granting 2 passes.
                    if (b == Balance::Tickets && before + amount > R.shop.max_tickets)
                        throw Refusal{400, "A player holds at most " + std::to_string(R.shop.max_tickets) + " tickets (has " +
                                               std::to_string(before) + ")"};
                    // Written as a subtraction so the test itself cannot overflow. The ceiling is
                    // 10,000,000,000: with an amount of 1,000,000,000, a balance of up to
                    // 9,000,000,000 is accepted.
                    if (before > kMaxAmount * 10 - amount) throw Refusal{400, "That balance would be too large"};
                    after = credit(tx, R.pet, user, now, b, amount);
                } else {
                    auto left = debit(tx, R.pet, user, now, b, amount);
                    // An empty result means the balance was too small. The action takes the full
                    // amount or refuses; it does not take what is there.
                    if (!left) throw Refusal{400, "The player has only " + std::to_string(before) + "; nothing was taken"};
                    after = *left;
                }
                detail = {{"balance", (*body)["balance"]}, {"amount", amount}, {"before", before}, {"after", after}};
            } else if (kind == "grant_item" || kind == "take_item") {
                const auto item = text_field(*body, "item");
                // Foods are looked up first, so a name found in both catalogues would be handled
                // as food. "amount" is read for food only; a cloth is owned once or not at all.
                if (const auto* food = R.foods.find(item)) {
                    const auto amount = amount_field(*body, "amount");
                    const auto before = food_count(tx, user, food->name);
                    if (kind == "grant_item") {
                        if (before + amount > R.shop.max_portions)
                            throw Refusal{400, "A player holds at most " + std::to_string(R.shop.max_portions) +
                                                   " portions of one food (has " + std::to_string(before) + ")"};
                        add_food(tx, user, food->name, amount);
                    } else {
                        if (before < amount)
                            throw Refusal{400, "The player has only " + std::to_string(before) + " " + food->name + "; nothing was taken"};
                        // take_food() is called once per portion. The check above comes first so
                        // that the loop does not start on a stock that cannot cover the amount.
                        for (std::int64_t i = 0; i < amount; ++i) take_food(tx, user, food->name);
                    }
                    detail = {{"item", food->name}, {"amount", amount}, {"before", before}, {"after", food_count(tx, user, food->name)}};
                } else if (const auto* cloth = R.clothes.find(item)) {
                    if (kind == "take_item") throw Refusal{400, "Clothes cannot be taken back (their bonus is spent); grant only"};
                    // wardrobe_add() reports false for a cloth already owned. The refusal must
                    // come before the bonus below, or granting the same cloth twice would raise
                    // the characteristics twice.
                    if (!wardrobe_add(tx, user, *cloth, now)) throw Refusal{400, "The player owns " + cloth->name + " already"};
                    // As when bought: the bonus raises the characteristics once.
                    for (const auto& [stat, amount] : cloth->bonus) change_stat(tx, R.pet, user, now, stat, amount);
                    detail = {{"item", cloth->name}, {"tag", cloth->tag}, {"bonus", cloth->bonus_text()}};
                } else {
                    throw Refusal{400, "Unknown item \"" + item.substr(0, 60) + "\": not a food or cloth of the catalogue"};
                }
            } else if (kind == "reset_game") {
                const auto game = text_field(*body, "game");
                // The SQL text comes from this fixed choice and the user id is bound as a
                // parameter, so no request text becomes part of a statement.
                const char* sql = game == "memory"     ? "DELETE FROM memory_games WHERE user_id = ?"
                                  : game == "training" ? "DELETE FROM training_fights WHERE user_id = ?"
                                                       : nullptr;
                if (!sql) throw Refusal{400, "\"game\" must be memory or training"};
                if (tx.exec(sql, user).changes == 0) throw Refusal{404, "No " + game + " game in progress"};
                detail = {{"game", game}};
            } else if (kind == "set_tutorial") {
                const auto step = text_field(*body, "step");
                int asked = -1;
                // Finds the step's number by comparing the text with the name of each of the five
                // steps, 0 to 4. asked stays -1 when none matches. A step added to the enum needs
                // a higher bound here and its name in the message.
                for (int i = 0; i <= 4; ++i)
                    if (step == to_string(static_cast<TutorialStep>(i))) asked = i;
                if (asked < 0) throw Refusal{400, "\"step\" must be Satiety, Mood, Train, Medetation or End"};
                const auto before = tutorial_step(tx, user);
                tx.exec("INSERT INTO tutorial (user_id, step) VALUES (?, ?) ON CONFLICT (user_id) DO UPDATE SET step = excluded.step",
                        user, asked);
                detail = {{"before", to_string(before)}, {"after", step}};
            } else if (kind == "sign_out" || kind == "ban" || kind == "unban") {
                const auto st = read_standing(tx, user);
                if (kind == "ban" && st.banned) throw Refusal{400, "The player is banned already"};
                if (kind == "unban" && !st.banned) throw Refusal{400, "The player is not banned"};
                // Past every token issued so far: sign-ins of this second were issued a second ahead.
                const auto cutoff = std::max(now, st.signed_out_at + 1);
                if (kind == "sign_out") {
                    // Touches only signed_out_at on an existing row, so signing out a banned
                    // player leaves the ban and its reason in place.
                    tx.exec("INSERT INTO player_standing (user_id, signed_out_at) VALUES (?, ?) "
                            "ON CONFLICT (user_id) DO UPDATE SET signed_out_at = excluded.signed_out_at",
                            user, cutoff);
                } else {
                    // A ban also ends every session the player holds.
                    tx.exec("INSERT INTO player_standing (user_id, banned, ban_reason, signed_out_at) VALUES (?, ?, ?, ?) "
                            "ON CONFLICT (user_id) DO UPDATE SET banned = excluded.banned, ban_reason = excluded.ban_reason, "
                            "signed_out_at = excluded.signed_out_at",
                            user, kind == "ban", kind == "ban" ? reason : std::string(), kind == "ban" ? cutoff : st.signed_out_at);
                }
                // Read back after the write, so the audit entry records what the table now holds.
                const auto signed_out = read_standing(tx, user).signed_out_at;
                detail = {{"signed_out_at", signed_out}};
            } else {
                throw Refusal{400, "Unknown action \"" + kind.substr(0, 40) +
                                       "\"; one of grant, take, grant_item, take_item, reset_game, set_tutorial, sign_out, ban, unban"};
            }
            const auto id = uuid_v4();
            const auto at = unix_ms();
            // The number orders the log: taken under the counter row's lock, held to the commit.
            tx.exec("UPDATE console_audit_seq SET last = last + 1 WHERE one = 1");
            // Reads the number this transaction has just raised. The counter row with one = 1 must
            // exist, since the result is used without a test.
            const auto seq = tx.query_one("SELECT last FROM console_audit_seq WHERE one = 1")->integer(0);
            tx.exec("INSERT INTO console_audit (id, seq, at_ms, operator, action, user_id, detail, reason) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                    id, seq, at, who.operator_name, kind, user, detail.dump(), reason);
            result = {{"id", id}, {"seq", seq}, {"at_ms", at}, {"operator", who.operator_name}, {"action", kind},
                      {"user_id", user}, {"detail", detail}, {"reason", reason}};
        },
        user);
    // Runs after transact() has returned, so whoever is told looks up the new standing and not the
    // old one. A refused action throws past this line and notifies nobody.
    if ((kind == "ban" || kind == "unban" || kind == "sign_out") && standing_changed_) standing_changed_(user);
    spdlog::info("console: operator={} action={} user={} detail={}", who.operator_name, kind, user, result["detail"].dump());
    return reply(200, result);
}

}  // namespace kivo::server::console
