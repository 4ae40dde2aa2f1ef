/*
 * Plays the server's side of the Nakama API in memory, from tables filled by the test. Each API
 * call first appends a RecordedCall, then works out its result or exception at once, and hands
 * that over only after awaiting the scheduler. RPCs by session and by HTTP key share answer(),
 * which looks up the handler and the delay by id; authentication and refresh use their own hooks
 * or default sessions. Script an id before calling it, because an unscripted one fails as not
 * found.
 */
#include "engine/net/testing/scripted_nakama.hpp"

#include "engine/async/scheduler.hpp"
#include "engine/net/testing/tokens.hpp"

namespace kivo::net::testing {

Session scripted_session(std::int64_t expires_at, std::int64_t refresh_expires_at,
                         const std::string& user, bool created) {
  return Session::restore(make_token(expires_at, "uid-" + user, user),
                          make_token(refresh_expires_at, "uid-" + user, user), created);
}

ScriptedNakama& ScriptedNakama::reply(std::string id, std::string payload) {
  // The payload is owned by the handler and copied out on each call, so one reply serves repeated
  // calls.
  return reply(std::move(id), [payload = std::move(payload)](const std::optional<std::string>&) {
    return payload;
  });
}

ScriptedNakama& ScriptedNakama::reply(std::string id, Handler handler) {
  // Scripting an id again replaces its earlier handler, so a test can change an answer halfway
  // through.
  handlers_[std::move(id)] = std::move(handler);
  return *this;
}

ScriptedNakama& ScriptedNakama::fail(std::string id, int http_status, int code,
                                     std::string message) {
  // Built before id is moved into the table; the error then names the call, for example "rpc
  // getnonce".
  std::string call = "rpc " + id;
  // The return type is spelled out because a body that only throws would deduce void, which does
  // not fit Handler.
  return reply(std::move(id), [=](const std::optional<std::string>&) -> std::string {
    throw NakamaError(http_status, code, message, call);
  });
}

ScriptedNakama& ScriptedNakama::delay(std::string id, double seconds) {
  delays_[std::move(id)] = seconds;
  return *this;
}

// Returns copies, so the result stays valid after further calls or clear_calls().
std::vector<RecordedCall> ScriptedNakama::calls_to(std::string_view id) const {
  std::vector<RecordedCall> out;
  for (const auto& c : calls_)
    if (c.id == id) out.push_back(c);
  return out;
}

std::size_t ScriptedNakama::count(std::string_view id) const {
  std::size_t n = 0;
  for (const auto& c : calls_) n += c.id == id;
  return n;
}

double ScriptedNakama::delay_of(const std::string& id) const {
  auto it = delays_.find(id);
  // An id without an entry gets 0, yet answer() still awaits the scheduler with it.
  return it == delays_.end() ? 0.0 : it->second;
}

async::Task<std::string> ScriptedNakama::answer(std::string id,
                                                std::optional<std::string> payload) {
  std::optional<std::string> result;
  std::exception_ptr error;
  auto it = handlers_.find(id);
  if (it == handlers_.end()) {
    error = std::make_exception_ptr(NakamaError(404, 5, "RPC function not found", "rpc " + id));
  } else {
    try {
      // The handler runs before the wait, so its side effects and any state it reads belong to the
      // moment of the call, not of the reply.
      result = it->second(payload);
    } catch (...) {
      // A failure is kept as an exception_ptr so that it arrives after the same delay as a success
      // would.
      error = std::current_exception();
    }
  }
  co_await async::delay(delay_of(id));
  if (error) std::rethrow_exception(error);
  // With no error stored, the handler has returned, so result holds a value.
  co_return std::move(*result);
}

async::Task<Session> ScriptedNakama::authenticate_custom(std::string id, bool create,
                                                         std::string username, Vars vars) {
  RecordedCall call;
  call.kind = RecordedCall::Kind::Authenticate;
  call.id = id;
  call.vars = vars;
  call.username = username;
  call.create = create;
  calls_.push_back(std::move(call));
  std::optional<Session> session;
  std::exception_ptr error;
  try {
    std::int64_t now = unix_now();
    // The default session ignores the requested username and create flag and is marked as created;
    // a test that cares sets on_authenticate. The flags are still recorded above.
    session = on_authenticate ? on_authenticate(id, vars)
                              : scripted_session(now + 86400, now + 30 * 86400, "player", true);
  } catch (...) {
    error = std::current_exception();
  }
  co_await async::next_frame();
  if (error) std::rethrow_exception(error);
  co_return std::move(*session);
}

async::Task<Session> ScriptedNakama::session_refresh(Session session, Vars vars) {
  RecordedCall call;
  call.kind = RecordedCall::Kind::Refresh;
  call.payload = session.refresh_token();
  call.vars = vars;
  calls_.push_back(std::move(call));
  std::optional<Session> fresh;
  std::exception_ptr error;
  try {
    std::int64_t now = unix_now();
    // By default the new session keeps the user id, the username and the old refresh token, and
    // its own token lasts another day. The caller's session is not changed, as it was passed by
    // value.
    fresh = on_refresh ? on_refresh(session)
                       : Session::restore(make_token(now + 86400, session.user_id(), session.username()),
                                          session.refresh_token());
  } catch (...) {
    error = std::current_exception();
  }
  co_await async::next_frame();
  if (error) std::rethrow_exception(error);
  co_return std::move(*fresh);
}

async::Task<std::string> ScriptedNakama::rpc(Session& session, std::string id,
                                             std::optional<std::string> payload) {
  RecordedCall call;
  call.kind = RecordedCall::Kind::Rpc;
  call.id = id;
  call.payload = payload;
  // The token is noted as it is at the call. No expiry check or refresh happens here.
  call.credential = session.token();
  calls_.push_back(std::move(call));
  co_return co_await answer(std::move(id), std::move(payload));
}

async::Task<std::string> ScriptedNakama::rpc_http_key(std::string http_key, std::string id,
                                                      RequestBody body, bool unwrap) {
  RecordedCall call;
  call.kind = RecordedCall::Kind::HttpKey;
  call.id = id;
  // The body is copied into the record first, because its data is moved into answer() below.
  call.payload = body.data;
  call.credential = http_key;
  call.content_type = body.content_type;
  call.unwrap = unwrap;
  calls_.push_back(std::move(call));
  co_return co_await answer(std::move(id), std::move(body.data));
}

}  // namespace kivo::net::testing
