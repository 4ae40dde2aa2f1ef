#include "backend/api/nakama.hpp"

#include <chrono>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "backend/auth/crypto.hpp"
#include "backend/auth/jwt.hpp"
#include "backend/auth/signin.hpp"
#include "backend/store/accounts.hpp"

namespace kivo::server {
namespace {

using json = nlohmann::json;
using http::Response;

// JSON string literal of text already checked to be UTF-8 (or replaced as nlohmann would).
std::string quote(std::string_view s) {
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

// A function's own error: {"code":N,"error":"...","message":"..."}.
Response function_error(int code, std::string_view message) {
    const auto q = quote(message);
    Response r{http_status_for(code), "application/json",
               "{\"code\":" + std::to_string(code) + ",\"error\":" + q + ",\"message\":" + q + "}", {}};
    add_auth_challenge(r, code);
    return r;
}

std::int64_t unix_now(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

bool has_space_or_control(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f || c == ' ') return true;
    return false;
}

// Basic credentials: the user part (before the first colon) of base64("user:password").
std::optional<std::string> basic_user(std::string_view header) {
    constexpr std::string_view kBasic = "Basic ";
    if (header.size() < kBasic.size() || lower_ascii(header.substr(0, kBasic.size())) != "basic ") return std::nullopt;
    auto decoded = base64_decode(header.substr(kBasic.size()));
    if (!decoded) return std::nullopt;
    return decoded->substr(0, decoded->find(':'));
}

std::optional<Response> check_server_key(const http::Request& req, const Settings& s) {
    if (req.authorization.empty()) return gateway_error(401, 16, "Server key required");
    auto user = basic_user(req.authorization);
    if (!user || !constant_time_equal(*user, s.server_key)) return gateway_error(401, 16, "Server key invalid");
    return std::nullopt;
}

std::optional<bool> parse_bool(std::string_view v) {
    for (auto t : {"1", "t", "T", "TRUE", "true", "True"})
        if (v == t) return true;
    for (auto f : {"0", "f", "F", "FALSE", "false", "False"})
        if (v == f) return false;
    return std::nullopt;
}

// Reads a JSON object body; on failure sets `error` to the 400 reply.
std::optional<json> object_body(const http::Request& req, Response& error) {
    if (req.body_too_large) {
        error = gateway_error(400, 3, "Request body is too large");
        return std::nullopt;
    }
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

std::optional<std::string> url_decode(std::string_view s, bool plus_is_space) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '%') {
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

NakamaApi::NakamaApi(const Settings& settings, Store& store, const Registry& registry, const Content& content)
    : settings_(settings),
      store_(store),
      registry_(registry),
      content_(content),
      sessions_(std::make_unique<TokenCache>(settings.session_key)) {}

Response NakamaApi::handle(const http::Request& req) const {
    std::string_view target = req.target;
    const auto qpos = target.find('?');
    const std::string_view raw_path = target.substr(0, qpos);
    const std::string_view raw_query = qpos == std::string_view::npos ? std::string_view() : target.substr(qpos + 1);

    std::map<std::string, std::string> query;
    bool has_unwrap = false;
    for (std::size_t start = 0; start < raw_query.size();) {
        auto amp = raw_query.find('&', start);
        if (amp == std::string_view::npos) amp = raw_query.size();
        auto part = raw_query.substr(start, amp - start);
        start = amp + 1;
        if (part.empty()) continue;  // clients end the query with '&'
        auto eq = part.find('=');
        auto key = url_decode(part.substr(0, eq), true);
        auto value = url_decode(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1), true);
        if (!key || !value) return gateway_error(400, 3, "Malformed query string");
        if (*key == "unwrap") has_unwrap = true;
        query.emplace(std::move(*key), std::move(*value));  // the first of repeated keys wins
    }

    if (raw_path == "/healthcheck") {
        if (req.method != "GET") return gateway_error(405, 12, "Method Not Allowed");
        return Response{200, "application/json", "{}", {}};
    }
    if (raw_path == "/v2/account/authenticate/custom") {
        if (req.method != "POST") return gateway_error(405, 12, "Method Not Allowed");
        return authenticate_custom(req, query);
    }
    if (raw_path == "/v2/account/session/refresh") {
        if (req.method != "POST") return gateway_error(405, 12, "Method Not Allowed");
        return refresh(req);
    }
    constexpr std::string_view kRpc = "/v2/rpc";
    if (raw_path == kRpc || raw_path.starts_with("/v2/rpc/")) {
        if (req.method != "POST" && req.method != "GET") return gateway_error(405, 12, "Method Not Allowed");
        auto id = url_decode(raw_path.substr(std::min(raw_path.size(), kRpc.size() + 1)), false);
        if (!id) return rpc_error(400, 3, "RPC ID must be set");
        return rpc(req, *id, query, has_unwrap);
    }
    return gateway_error(404, 5, "Not Found");
}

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
    bool proof_checked = false;
    auto check_proof = [&] {
        proof_checked = true;
        try {
            proof_failure = check_signin_proof(store_, settings_, id, *vars, now);
        } catch (const std::exception& e) {
            spdlog::error("signin: nonce store failed: {}", e.what());
            proof_failure = "";
        }
    };

    std::optional<Response> refused;
    if (id.empty()) refused = gateway_error(400, 3, "Custom ID is required.");
    else if (has_space_or_control(id)) refused = gateway_error(400, 3, "Custom ID invalid, no spaces or control characters allowed.");
    else if (id.size() < 6 || id.size() > 128) refused = gateway_error(400, 3, "Custom ID invalid, must be 6-128 bytes.");
    else if (has_space_or_control(username)) refused = gateway_error(400, 3, "Username invalid, no spaces or control characters allowed.");
    else if (username.size() > 128) refused = gateway_error(400, 3, "Username invalid, must be 1-128 bytes.");
    else if (!is_valid_utf8(username)) refused = gateway_error(400, 3, "Username invalid, must be valid UTF-8.");
    if (refused) {
        if (vars->contains("nonce")) check_proof();
        return *refused;
    }

    check_proof();
    if (proof_failure) {
        if (proof_failure->empty()) return gateway_error(500, 13, "Error finding or creating user account.");
        spdlog::info("signin: refused account_id={} reason=\"{}\"", id, *proof_failure);
        return gateway_error(401, 16, *proof_failure);
    }

    const std::string wallet = lower_ascii(id);
    struct Outcome {
        std::optional<Account> account;
        bool created = false;
        bool taken = false;
    };
    Outcome out;
    try {
        out = store_.with(Access::Write, [&](Transaction& tx) {
            Outcome o;
            o.account = find_account_by_wallet(tx, wallet);
            if (o.account || !create) return o;
            try {
                o.account = create_account(tx, wallet, username, now);
                o.created = true;
            } catch (const UsernameTaken&) {
                o.taken = true;
            }
            return o;
        });
    } catch (const std::exception& e) {
        spdlog::error("signin: store failed: {}", e.what());
        return gateway_error(500, 13, "Error finding or creating user account.");
    }
    if (out.taken) return gateway_error(409, 6, "Username is already in use.");
    if (!out.account) return gateway_error(404, 5, "User account not found.");

    const auto tokens = issue_tokens(settings_, *out.account, uuid_v4(), now, *vars, now);
    spdlog::info("signin: user={} wallet={} created={}", out.account->id, out.account->wallet, out.created);
    // Nakama's member order; a false "created" is left out.
    std::string text = "{";
    if (out.created) text += "\"created\":true,";
    text += "\"token\":" + quote(tokens.token) + ",\"refresh_token\":" + quote(tokens.refresh_token) + "}";
    return Response{200, "application/json", std::move(text), {}};
}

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
    if (v.status != TokenStatus::Valid) return gateway_error(401, 16, "Refresh token invalid or expired.");

    std::optional<Account> account;
    try {
        account = store_.with(Access::Read, [&](Transaction& tx) { return find_account(tx, v.claims.uid); });
    } catch (const std::exception& e) {
        spdlog::error("refresh: store failed: {}", e.what());
        return gateway_error(500, 13, "Internal error");
    }
    if (!account) return gateway_error(404, 5, "User account not found.");

    const auto& keep_vars = vars->empty() ? v.claims.vrs : *vars;
    const auto tokens = issue_tokens(settings_, *account, v.claims.tid, v.claims.iat, keep_vars, now);
    spdlog::debug("refresh: user={}", account->id);
    return Response{200, "application/json",
                    "{\"token\":" + quote(tokens.token) + ",\"refresh_token\":" + quote(tokens.refresh_token) + "}", {}};
}

Response NakamaApi::rpc(const http::Request& req, std::string_view raw_id, const std::map<std::string, std::string>& query,
                        bool has_unwrap) const {
    if (raw_id.empty()) return rpc_error(400, 3, "RPC ID must be set");
    const std::string id = lower_ascii(raw_id);
    const auto now_tp = std::chrono::system_clock::now();

    // Who calls: ?http_key=, then Basic <http key>, then Bearer <session>.
    std::shared_ptr<const TokenClaims> session;
    if (auto it = query.find("http_key"); it != query.end()) {
        if (!constant_time_equal(it->second, settings_.http_key)) return rpc_error(401, 16, "HTTP key invalid");
    } else if (!req.authorization.empty()) {
        const std::string_view auth = req.authorization;
        if (auth.size() > 7 && lower_ascii(auth.substr(0, 7)) == "bearer ") {
            session = sessions_->verify(auth.substr(7), unix_now(now_tp));
            if (!session) return rpc_error(401, 16, "Auth token invalid");
        } else {
            auto user = basic_user(auth);
            if (!user || !constant_time_equal(*user, settings_.http_key)) return rpc_error(401, 16, "HTTP key invalid");
        }
    } else {
        return rpc_error(401, 16, "Auth token or HTTP key required");
    }

    const Rpc* fn = registry_.find(id);
    if (!fn) return rpc_error(404, 5, "RPC function not found");
    if (fn->options.auth == Auth::Session && !session)
        return rpc_error(401, 16, "This RPC needs a session token");
    if (req.body_too_large)
        return rpc_error(400, 3, "Request body is larger than " + std::to_string(settings_.body_limit) + " bytes");

    std::string payload;
    if (req.method == "POST") {
        if (has_unwrap) {
            payload = req.body;
        } else if (!req.body.empty()) {
            json j = json::parse(req.body, nullptr, false);
            if (j.is_discarded()) return rpc_error(400, 3, "Request body is not valid JSON (UTF-8)");
            if (!j.is_string()) return rpc_error(400, 3, "Request body must be a JSON string holding the payload");
            payload = j.get<std::string>();
        }
    }
    if (!is_valid_utf8(payload)) return rpc_error(400, 3, "Payload is not valid UTF-8");

    std::map<std::string, std::string> params;
    for (const auto& [k, v] : query)
        if (k != "http_key" && k != "unwrap") params.emplace(k, v);
    static const std::map<std::string, std::string> kNoVars;

    std::string result;
    try {
        store_.transact(fn->options.access, [&](Transaction& tx) {
            RpcContext ctx{session ? std::string_view(session->uid) : std::string_view(),
                           session ? std::string_view(session->usn) : std::string_view(),
                           tx, content_, settings_, now_tp, session ? session->vrs : kNoVars, params};
            result = fn->fn(ctx, payload);
        });
    } catch (const RpcError& e) {
        spdlog::debug("rpc: id={} user={} error code={} message=\"{}\"", fn->id, session ? session->uid : "-", e.code,
                      e.message);
        return function_error(e.code, e.message);
    } catch (const std::exception& e) {
        spdlog::error("rpc: id={} user={} failed: {}", fn->id, session ? session->uid : "-", e.what());
        return function_error(13, "Internal error");
    }
    spdlog::debug("rpc: id={} user={} ok", fn->id, session ? session->uid : "-");

    if (has_unwrap) {
        return Response{200, req.content_type.empty() ? "text/plain" : req.content_type, std::move(result), {}};
    }
    if (!is_valid_utf8(result)) {
        spdlog::error("rpc: id={} returned text that is not UTF-8", fn->id);
        return function_error(13, "Internal error");
    }
    return Response{200, "application/json", "{\"payload\":" + quote(result) + "}", {}};
}

}  // namespace kivo::server
