/*
 * Builds HTTP requests for a Nakama server and turns the replies into sessions, payload text or
 * exceptions. A public coroutine copies the shared state, assembles a request and hands it to
 * call(), which suspends on HttpClient::fetch and throws NakamaError for a non-2xx status.
 * Successful bodies then go through session_from or payload_from, which throw ReplyError when the
 * shape is wrong. Before sending, rpc may pass through shared_refresh, where concurrent calls
 * holding the same refresh token wait on one request through the slot kept in State.
 */
#include "engine/net/nakama_client.hpp"
#include "common/json_depth.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "engine/async/completion.hpp"
#include "engine/net/encoding.hpp"
#include "engine/net/reply.hpp"

namespace engine::net {

using Json = nlohmann::ordered_json;

namespace {

// Fallback gRPC code for an error reply whose body carries no integer code of its own. Statuses
// outside the list become 2, gRPC's "unknown".
int code_for_status(int status) {
  switch (status) {
    case 400: return 3;
    case 401: return 16;
    case 403: return 7;
    case 404: return 5;
    case 409: return 6;
    case 429: return 8;
    case 500: return 13;
    case 501: return 12;
    case 503: return 14;
    case 504: return 4;
    default: return 2;
  }
}

// With no message the trailing part is dropped: "rpc x: HTTP 404, code 5" against "rpc x: HTTP
// 404, code 5: not found".
std::string describe(int status, int code, const std::string& message, const std::string& call) {
  return call + ": HTTP " + std::to_string(status) + ", code " + std::to_string(code) +
         (message.empty() ? std::string() : ": " + message);
}

// The code starts from the HTTP status and is replaced by an integer "code" in the body. A string
// "message" wins over a string "error"; an object with neither leaves the message empty.
NakamaError error_from(const HttpResponse& r, const std::string& call) {
  int code = code_for_status(r.status);
  std::string message;
  auto body = common::parse_json_bounded<Json>(r.body);
  if (body.is_object()) {
    if (auto c = body.find("code"); c != body.end() && c->is_number_integer()) code = c->get<int>();
    for (const char* key : {"message", "error"}) {
      auto m = body.find(key);
      if (m != body.end() && m->is_string()) {
        message = m->get<std::string>();
        break;
      }
    }
  } else {
    // The body is not a JSON object, as with a proxy's HTML page, so its first 200 bytes serve as
    // the message.
    message = r.body.substr(0, 200);
  }
  return NakamaError(r.status, code, std::move(message), call);
}

Json vars_json(const Vars& vars) {
  Json out = Json::object();
  for (const auto& [k, v] : vars) out[k] = v;
  return out;
}

// Requires a non-empty string token and throws ReplyError without one. The refresh token is
// optional: when the reply omits it or sends it empty, previous_refresh is kept, so a refreshed
// session can still be refreshed again.
Session session_from(const HttpResponse& r, const std::string& call,
                     const std::string& previous_refresh = {}) {
  auto body = common::parse_json_bounded<Json>(r.body);
  if (!body.is_object()) throw ReplyError(call + ": reply is not a JSON object");
  auto token = body.find("token");
  if (token == body.end() || !token->is_string() || token->get<std::string>().empty())
    throw ReplyError(call + ": reply has no session token");
  std::string refresh = previous_refresh;
  if (auto rt = body.find("refresh_token"); rt != body.end() && rt->is_string() &&
                                            !rt->get<std::string>().empty())
    refresh = rt->get<std::string>();
  bool created = body.value("created", false);
  return Session::restore(token->get<std::string>(), std::move(refresh), created);
}

// An empty body and a missing or null payload all read as empty text, so callers cannot tell them
// apart. A payload of another type throws instead of being converted.
std::string payload_from(const HttpResponse& r, const std::string& call) {
  if (r.body.empty()) return {};
  auto body = common::parse_json_bounded<Json>(r.body);
  if (!body.is_object()) throw ReplyError(call + ": reply is not a JSON object");
  auto payload = body.find("payload");
  if (payload == body.end() || payload->is_null()) return {};
  if (!payload->is_string()) throw ReplyError(call + ": reply payload is not a string");
  return payload->get<std::string>();
}

}  // namespace

NakamaError::NakamaError(int http_status, int code, std::string message, const std::string& call)
    : std::runtime_error(describe(http_status, code, message, call)),
      http_status_(http_status),
      code_(code),
      message_(std::move(message)) {}

RequestBody RequestBody::text(std::string data, std::string content_type) {
  return {std::move(content_type), std::move(data)};
}

RequestBody RequestBody::form_urlencoded(std::string_view text) {
  return {"application/x-www-form-urlencoded", form_url_encode(text)};
}

// The body is only the closing delimiter, the boundary between two pairs of dashes, so the form
// has zero parts. The boundary in the content type must match the one in the body.
RequestBody RequestBody::empty_form() {
  static constexpr std::string_view kBoundary = "kivo-form-boundary-7f3a9c";
  return {"multipart/form-data; boundary=" + std::string(kBoundary),
          "--" + std::string(kBoundary) + "--\r\n"};
}

// Shared by the client and its running coroutines, each holding a StatePtr, so it can outlive the
// client object. The HttpClient is a plain pointer and is not kept alive by it.
struct NakamaClient::State {
  HttpClient* http = nullptr;
  NakamaSettings settings;
  std::string base_url;
  std::string basic_auth;
  // The refresh in flight, shared by every call that finds the session expiring.
  std::optional<async::Completion<Session>> refreshing;
  // Refresh token that the pending refresh was started with. It is set and cleared together with
  // refreshing, and a call joins only if its own token is equal.
  std::string refreshing_token;
};

namespace {

using StatePtr = std::shared_ptr<NakamaClient::State>;

// The path is appended as given, so callers encode their own parts. auth is the whole header
// value, scheme included: Basic with the server key for account calls, Bearer with the session
// token for session calls.
HttpRequest json_request(const NakamaClient::State& s, std::string method, std::string path,
                         std::string auth, std::string body) {
  HttpRequest rq;
  rq.method = std::move(method);
  rq.url = s.base_url + path;
  rq.headers = {{"Authorization", std::move(auth)},
                {"Accept", "application/json"},
                {"Content-Type", "application/json"}};
  rq.body = std::move(body);
  return rq;
}

// Sends and maps any non-2xx reply to NakamaError. The state is held so the settings stay
// valid for the whole call.
async::Task<HttpResponse> call(StatePtr s, HttpRequest rq, std::string what) {
  spdlog::debug("Nakama {} sent", what);
  // When no response arrives, fetch throws HttpError, which passes through unchanged; only replies
  // with a status reach the check below.
  HttpResponse r = co_await s->http->fetch(std::move(rq));
  if (r.status < 200 || r.status >= 300) {
    auto error = error_from(r, what);
    spdlog::warn("Nakama {}", error.what());
    throw error;
  }
  co_return r;
}

// Ends a shared refresh even when its frame is destroyed before the reply (scene gone),
// so calls waiting on it fail instead of hanging.
struct RefreshSlot {
  StatePtr state;
  async::Completion<Session> done;
  // On normal completion done is already settled, so only the slot is cleared.
  ~RefreshSlot() {
    if (!done.done())
      done.set_exception(std::make_exception_ptr(
          HttpError(HttpError::Kind::Cancelled, "session refresh cancelled")));
    // A refresh for another token may have taken the slot meanwhile. If "a" started first and "b"
    // replaced it, the end of "a" finds "b" here and leaves that entry alone.
    if (state->refreshing && state->refreshing_token == token) {
      state->refreshing.reset();
      state->refreshing_token.clear();
    }
  }
  std::string token;
};

async::Task<Session> refresh(StatePtr s, Session session, Vars vars) {
  Json body = {{"token", session.refresh_token()}};
  if (!vars.empty()) body["vars"] = vars_json(vars);
  auto rq = json_request(*s, "POST", "/v2/account/session/refresh", s->basic_auth, body.dump());
  HttpResponse r = co_await call(s, std::move(rq), "session refresh");
  // The old refresh token is handed on as the fallback for a reply that brings only a new session
  // token.
  co_return session_from(r, "session refresh", session.refresh_token());
}

// The first caller for a refresh token sends the request and owns the slot; later callers with
// that token wait for its result or its exception. A caller with a different token starts its own
// request and takes over the slot.
async::Task<Session> shared_refresh(StatePtr s, Session session) {
  if (s->refreshing && s->refreshing_token == session.refresh_token()) {
    // Copied out of the state because the owner resets the optional when it finishes, possibly
    // while this call is still suspended.
    auto pending = *s->refreshing;
    co_return co_await pending;
  }
  // Takes its copy of the refresh token here, before the session is moved into refresh() below.
  RefreshSlot slot{s, {}, session.refresh_token()};
  // Published before the first co_await, so calls that run while this one is suspended find it.
  s->refreshing = slot.done;
  s->refreshing_token = slot.token;
  try {
    Session fresh = co_await refresh(s, std::move(session), {});
    slot.done.set_value(fresh);
    co_return fresh;
  } catch (...) {
    // Waiters receive the same failure as the owner. Settling done here also keeps the slot's
    // destructor from reporting a cancellation instead.
    slot.done.set_exception(std::current_exception());
    throw;
  }
}

}  // namespace

NakamaClient::NakamaClient(HttpClient& http, NakamaSettings settings)
    : state_(std::make_shared<State>()) {
  state_->http = &http;
  state_->settings = std::move(settings);
  const auto& st = state_->settings;
  if (st.scheme != "http" && st.scheme != "https")
    throw std::invalid_argument("Nakama scheme must be http or https, not \"" + st.scheme + "\"");
  // These characters would end the host part of the URL or add user info to it. A colon is let
  // through for IPv6 literals.
  if (st.host.empty() || st.host.find_first_of("/?#@ \r\n") != std::string::npos)
    throw std::invalid_argument("Nakama host is not a host name: \"" + st.host + "\"");
  if (st.port < 1 || st.port > 65535)
    throw std::invalid_argument("Nakama port out of range: " + std::to_string(st.port));
  // An IPv6 literal needs brackets in a URL.
  bool ipv6 = st.host.find(':') != std::string::npos && st.host.front() != '[';
  state_->base_url = st.scheme + "://" + (ipv6 ? "[" + st.host + "]" : st.host) + ":" +
                     std::to_string(st.port);
  // HTTP Basic credentials with the server key as user name and an empty password, hence the
  // trailing colon.
  state_->basic_auth = "Basic " + base64_encode(st.server_key + ":");
}

NakamaClient::~NakamaClient() = default;

const NakamaSettings& NakamaClient::settings() const { return state_->settings; }
std::string NakamaClient::base_url() const { return state_->base_url; }

// The id and vars travel in the JSON body, while create and username go in the query string, so
// the username has to be URL-encoded.
async::Task<Session> NakamaClient::authenticate_custom(std::string id, bool create,
                                                       std::string username, Vars vars) {
  StatePtr s = state_;
  std::string path = std::string("/v2/account/authenticate/custom?create=") +
                     (create ? "true" : "false");
  if (!username.empty()) path += "&username=" + url_encode(username);
  Json body = {{"id", id}};
  if (!vars.empty()) body["vars"] = vars_json(vars);
  auto rq = json_request(*s, "POST", path, s->basic_auth, body.dump());
  HttpResponse r = co_await call(s, std::move(rq), "authenticate custom");
  co_return session_from(r, "authenticate custom");
}

// Sends its own request without joining or filling the shared slot that rpc uses.
async::Task<Session> NakamaClient::session_refresh(Session session, Vars vars) {
  StatePtr s = state_;
  if (session.refresh_token().empty())
    throw SessionError("session refresh: the session has no refresh token");
  co_return co_await refresh(s, std::move(session), std::move(vars));
}

async::Task<void> NakamaClient::session_logout(Session session) {
  StatePtr s = state_;
  if (session.empty()) throw SessionError("session logout: no session");
  Json body = Json::object();
  body["token"] = session.token();
  if (!session.refresh_token().empty()) body["refresh_token"] = session.refresh_token();
  auto rq = json_request(*s, "POST", "/v2/session/logout", "Bearer " + session.token(), body.dump());
  // The player is leaving: a server that does not answer holds them for a few seconds, not the
  // whole request timeout.
  rq.timeout = std::chrono::milliseconds(5000);
  std::string what = "session logout";
  (void)co_await call(s, std::move(rq), what);
}

async::Task<std::string> NakamaClient::rpc(Session& session, std::string id,
                                           std::optional<std::string> payload) {
  StatePtr s = state_;
  if (session.empty()) throw SessionError("rpc " + id + ": no session");
  std::int64_t now = unix_now();
  // With the default margin of 300, a token expiring in 200 seconds is refreshed first. If the
  // refresh token has itself expired, the call goes out with the current token and the server
  // decides.
  if (s->settings.auto_refresh && session.has_expired_within(now, s->settings.refresh_margin_seconds) &&
      !session.is_refresh_expired(now)) {
    // Overwrites the caller's session, so the Bearer header below carries the new token. If the
    // refresh fails, its exception ends the call and the RPC is not sent.
    session = co_await shared_refresh(s, session);
  }
  // A payload of {} is sent as the JSON string "{}", quotes included. An empty payload still sends
  // two quotes, unlike an absent one.
  std::string body = payload ? Json(*payload).dump() : std::string();
  auto rq = json_request(*s, "POST", "/v2/rpc/" + url_encode(id), "Bearer " + session.token(),
                         std::move(body));
  std::string what = "rpc " + id;
  HttpResponse r = co_await call(s, std::move(rq), what);
  co_return payload_from(r, what);
}

async::Task<std::string> NakamaClient::rpc_http_key(std::string http_key, std::string id,
                                                    RequestBody body, bool unwrap) {
  StatePtr s = state_;
  HttpRequest rq;
  rq.method = "POST";
  rq.url = s->base_url + "/v2/rpc/" + url_encode(id) + "?http_key=" + url_encode(http_key) +
           (unwrap ? "&unwrap=" : "");
  if (unwrap) {
    rq.headers = {{"Content-Type", body.content_type}};
    rq.body = std::move(body.data);
  } else {
    rq.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    // The wrapped form is always sent as JSON, so the caller's content_type is not used.
    rq.body = Json(body.data).dump();
  }
  // Names only the RPC id, since this label goes into log lines and error messages and the key
  // does not belong there.
  std::string what = "rpc " + id + " by HTTP key";
  HttpResponse r = co_await call(s, std::move(rq), what);
  co_return unwrap ? std::move(r.body) : payload_from(r, what);
}

}  // namespace engine::net
