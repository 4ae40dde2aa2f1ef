#pragma once
// A scripted game server for scenario tests: answers RPCs from a table, records every call,
// and delivers each reply at a later pump of the main scheduler, as the real client does.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/net/nakama_client.hpp"

namespace kivo::net::testing {

struct RecordedCall {
  enum class Kind { Authenticate, Refresh, Rpc, HttpKey };
  Kind kind = Kind::Rpc;
  std::string id;  // RPC id; the account id for Authenticate; empty for Refresh
  std::optional<std::string> payload;  // RPC payload, HTTP-key body, or the refresh token
  Vars vars;
  std::string credential;  // session token of an RPC, HTTP key of an HTTP-key call
  std::string content_type;
  std::string username;
  bool create = true;
  bool unwrap = true;
};

class ScriptedNakama final : public NakamaApi {
 public:
  using Handler = std::function<std::string(const std::optional<std::string>& payload)>;

  // Every call of `id` (a session RPC or an HTTP-key call) gets this reply; a handler may
  // throw (NakamaError for a server error) to fail the call.
  ScriptedNakama& reply(std::string id, std::string payload);
  ScriptedNakama& reply(std::string id, Handler handler);
  ScriptedNakama& fail(std::string id, int http_status, int code, std::string message);
  // Replies to `id` arrive after this much game time; by default at the next pump.
  ScriptedNakama& delay(std::string id, double seconds);

  // Sessions handed out; the defaults issue a session valid for a day and a refresh token
  // valid for 30 days. Throw from them to fail the call.
  std::function<Session(const std::string& id, const Vars& vars)> on_authenticate;
  std::function<Session(const Session& old)> on_refresh;

  const std::vector<RecordedCall>& calls() const { return calls_; }
  std::vector<RecordedCall> calls_to(std::string_view id) const;
  std::size_t count(std::string_view id) const;
  void clear_calls() { calls_.clear(); }

  async::Task<Session> authenticate_custom(std::string id, bool create = true,
                                           std::string username = {}, Vars vars = {}) override;
  async::Task<Session> session_refresh(Session session, Vars vars = {}) override;
  async::Task<std::string> rpc(Session& session, std::string id,
                               std::optional<std::string> payload = std::nullopt) override;
  async::Task<std::string> rpc_http_key(std::string http_key, std::string id, RequestBody body,
                                        bool unwrap = true) override;

 private:
  // Runs the handler now (the server acts on receipt) and hands back its outcome later.
  async::Task<std::string> answer(std::string id, std::optional<std::string> payload);
  double delay_of(const std::string& id) const;

  std::map<std::string, Handler, std::less<>> handlers_;
  std::map<std::string, double, std::less<>> delays_;
  std::vector<RecordedCall> calls_;
};

// A session like the ones the scripted server hands out.
Session scripted_session(std::int64_t expires_at, std::int64_t refresh_expires_at,
                         const std::string& user = "player", bool created = false);

}  // namespace kivo::net::testing
