#pragma once
// Client for the Nakama HTTP API subset the game uses: custom authentication, session
// refresh, RPC with a session, and RPC by HTTP key. Replies arrive through the HttpClient,
// so every call resumes on the main thread at the frame's pump.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/async/task.hpp"
#include "engine/net/http_client.hpp"
#include "engine/net/reply.hpp"
#include "engine/net/session.hpp"

namespace engine::net {

// Text variables in the order they are sent. Inside a coroutine, build them in a local
// before the co_await: GCC 12 rejects a braced list within a co_await expression.
using Vars = std::vector<std::pair<std::string, std::string>>;

struct NakamaSettings {
  std::string scheme = "http";
  std::string host = "127.0.0.1";
  int port = 7350;
  std::string server_key = "defaultkey";
  bool auto_refresh = true;
  // A session this close to its expiry is refreshed before a call.
  std::int64_t refresh_margin_seconds = 300;
};

// The server answered with an error: HTTP status, gRPC code and the server's message.
class NakamaError : public std::runtime_error {
 public:
  NakamaError(int http_status, int code, std::string message, const std::string& call);
  int http_status() const { return http_status_; }
  int code() const { return code_; }  // gRPC code (3 invalid argument, 5 not found, 16 unauthenticated...)
  const std::string& message() const { return message_; }

 private:
  int http_status_;
  int code_;
  std::string message_;
};

// Body of a call made by HTTP key.
struct RequestBody {
  std::string content_type;
  std::string data;

  static RequestBody text(std::string data, std::string content_type = "text/plain");
  // The text form-URL-encoded in UTF-8 (an empty text sends an empty body).
  static RequestBody form_urlencoded(std::string_view text);
  // A multipart form with no fields.
  static RequestBody empty_form();
};

// The wire client. The game reaches it through client/server's ServerApi, the one seam that
// scenario tests script (tests/support/scripted_server.hpp); this class is tested on the wire.
class NakamaClient final {
 public:
  // The HttpClient must outlive the client and every call in flight. Throws
  // std::invalid_argument for a scheme other than http/https, a bad host or port.
  NakamaClient(HttpClient& http, NakamaSettings settings);
  ~NakamaClient();
  NakamaClient(const NakamaClient&) = delete;
  NakamaClient& operator=(const NakamaClient&) = delete;

  const NakamaSettings& settings() const;
  std::string base_url() const;

  async::Task<Session> authenticate_custom(std::string id, bool create = true,
                                           std::string username = {}, Vars vars = {});
  async::Task<Session> session_refresh(Session session, Vars vars = {});

  // POST /v2/session/logout: the server refuses the session's token and refresh token from now on.
  // Gives up after 5 s.
  async::Task<void> session_logout(Session session);

  // Calls an RPC with the session's token and returns the reply payload text. The payload
  // is sent JSON-string wrapped; no payload sends an empty body. When the session is within
  // the refresh margin of its expiry it is refreshed first and updated in place, so
  // `session` must stay alive until the call ends (it belongs to the connection object,
  // which outlives the scene's operations). Concurrent calls share one refresh.
  async::Task<std::string> rpc(Session& session, std::string id,
                               std::optional<std::string> payload = std::nullopt);

  // Calls an RPC with the HTTP key and no session: POST /v2/rpc/<id>?http_key=<key>&unwrap=.
  // Unwrapped, the body goes as it is and the reply body is the result; wrapped, both are
  // JSON-string encoded like rpc().
  async::Task<std::string> rpc_http_key(std::string http_key, std::string id, RequestBody body,
                                        bool unwrap = true);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace engine::net
