/*
 * Checks NakamaClient end to end against FakeNakama, a loopback server that issues tokens and
 * echoes RPC bodies. The tests compare what went over the wire, such as targets, authorization,
 * bodies and the number of requests, with what the caller got back. await_result turns a client
 * coroutine into a plain call by spawning it in a scope and driving HTTP and the scheduler until
 * it ends. Tests that need overlapping or abandoned calls use capture, Outcome and their own
 * scopes instead.
 */
#include "engine/net/nakama_client.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/async/scope.hpp"
#include "engine/net/encoding.hpp"
#include "engine/net/testing/loopback_server.hpp"
#include "engine/net/testing/tokens.hpp"

namespace engine::net {
namespace {

using testing::CannedReply;
using testing::LoopbackServer;
using testing::make_token;
using testing::SeenRequest;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Where a finished coroutine leaves its result. Once done is set, either value or error is filled.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
};

template <class T>
async::Task<void> capture(async::Task<T> task, Outcome<T>& out) {
  try {
    out.value = co_await task;
  } catch (...) {
    out.error = std::current_exception();
  }
  // Set last, after both the normal and the failing path, because drive stops as soon as it is
  // true.
  out.done = true;
}

// The frame loop in miniature: HTTP poll, then the scheduler's pump.
template <class Pred>
void drive(HttpClient& http, Pred done) {
  auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < give_up) {
    // HTTP goes first so that a reply received in this round can resume its coroutine in the pump
    // that follows.
    http.wait(5ms);
    async::Scheduler::main().pump(0.016, 0.016);
  }
  ASSERT_TRUE(done()) << "call did not finish";
}

template <class T>
T await_result(HttpClient& http, async::Task<T> task) {
  // Declared before the scope and therefore destroyed after it, so the coroutine cannot write to
  // an Outcome that is gone.
  Outcome<T> out;
  async::Scope scope;
  scope.spawn(capture(std::move(task), out));
  drive(http, [&] { return out.done; });
  // Rethrown here so that tests can use EXPECT_THROW and catch clauses as with an ordinary
  // function.
  if (out.error) std::rethrow_exception(out.error);
  return std::move(*out.value);
}

// A stand-in Nakama server: fresh tokens on authenticate/refresh, echo on RPCs.
struct FakeNakama {
  // Read once per fake, so that tests can compare expiry times exactly, for example now + 7200
  // after a refresh.
  std::int64_t now = unix_now();
  // Counts the refreshes served and also numbers the usernames handed out, so "refreshed-1" proves
  // which reply a session came from.
  int refreshes = 0;
  std::chrono::milliseconds rpc_delay{0};
  // When set, it answers every request in place of the routes below; tests swap it between calls.
  std::function<CannedReply(const SeenRequest&)> override_reply;
  // The last member on purpose: its threads use the others through this, so it has to start after
  // they are built and stop before they are destroyed.
  LoopbackServer server{[this](const SeenRequest& rq) { return answer(rq); }};

  CannedReply answer(const SeenRequest& rq) {
    if (override_reply) return override_reply(rq);
    if (rq.path() == "/v2/account/authenticate/custom")
      return {200, Json{{"created", true},
                        {"token", make_token(now + 3600, "uid-1", "fresh")},
                        {"refresh_token", make_token(now + 86400)}}
                       .dump()};
    if (rq.path() == "/v2/account/session/refresh") {
      ++refreshes;
      // The reply has no refresh token, which makes the client keep the old one. The 50 ms delay
      // leaves the refresh pending while other calls join it.
      return {200, Json{{"token", make_token(now + 7200, "uid-1", "refreshed-" + std::to_string(refreshes))}}.dump(),
              "application/json", 50ms};
    }
    if (rq.path().rfind("/v2/rpc/", 0) == 0) {
      // With unwrap in the query the reply is the bare text; without it, the text sits in a
      // "payload" field, as the case below builds it.
      if (rq.query().find("unwrap") != std::string::npos) return {200, "nonce-42", "text/plain"};
      // The raw request body is echoed, quotes and escapes included, so the caller's result shows
      // exactly what was sent.
      return {200, Json{{"payload", "echo:" + rq.body}}.dump(), "application/json", rpc_delay};
    }
    return {404, R"({"code":5,"message":"Not Found"})"};
  }

  // The port is known by now, since the server binds in its constructor.
  NakamaSettings settings() const {
    NakamaSettings s;
    s.host = "127.0.0.1";
    s.port = server.port();
    s.server_key = "testkey";
    return s;
  }
};

TEST(NakamaClient, AuthenticateCustomSendsServerKeyIdAndVarsInOrder) {
  FakeNakama fake;
  HttpClient http;
  NakamaClient client(http, fake.settings());
  EXPECT_EQ(client.base_url(), "http://127.0.0.1:" + std::to_string(fake.server.port()));

  // The names are not in alphabetical order; the body checked below must keep them as listed,
  // which a sorted map would not.
  Vars vars = {{"nonce", "n1"}, {"aud", "https://x/login"}, {"signature", "0xabc"}};
  auto session = await_result(http, client.authenticate_custom("0xWallet", true, "", vars));
  EXPECT_TRUE(session.created());
  EXPECT_EQ(session.username(), "fresh");
  EXPECT_EQ(session.user_id(), "uid-1");
  EXPECT_FALSE(session.refresh_token().empty());

  // Without vars the body leaves the field out altogether instead of sending an empty object. The
  // username needs escaping: the space becomes %20 and the ampersand %26.
  await_result(http, client.authenticate_custom("0xWallet", false, "kivo fan&co"));

  auto seen = fake.server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v2/account/authenticate/custom?create=true");
  // Before a session exists the client identifies itself with the server key as the Basic user
  // name and an empty password, hence the trailing colon.
  EXPECT_EQ(seen[0].header("Authorization"), "Basic " + base64_encode("testkey:"));
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body,
            R"({"id":"0xWallet","vars":{"nonce":"n1","aud":"https://x/login","signature":"0xabc"}})");
  EXPECT_EQ(seen[1].target, "/v2/account/authenticate/custom?create=false&username=kivo%20fan%26co");
  EXPECT_EQ(seen[1].body, R"({"id":"0xWallet"})");
}

TEST(NakamaClient, SettingsMakeTheBaseUrlAndBadOnesAreRefused) {
  HttpClient http;
  struct Case {
    std::string scheme, host;
    int port;
    std::string url;  // empty: refused
  };
  // An IPv6 host gets brackets so that its colons are not taken for the port separator. A host
  // with a slash or question mark would change the meaning of the URL, and 0 and 70000 are outside
  // the usable ports 1 to 65535.
  const Case cases[] = {
      {"https", "kivo.example", 443, "https://kivo.example:443"},
      {"http", "::1", 7350, "http://[::1]:7350"},
      {"ftp", "h", 1, ""},
      {"http", "", 1, ""},
      {"http", "evil.com/x?", 1, ""},
      {"http", "h", 0, ""},
      {"http", "h", 70000, ""},
  };
  for (const auto& c : cases) {
    NakamaSettings s;
    s.scheme = c.scheme;
    s.host = c.host;
    s.port = c.port;
    if (c.url.empty()) {
      // The constructor itself refuses bad settings, so a client with an unusable base URL cannot
      // exist.
      EXPECT_THROW(NakamaClient(http, s), std::invalid_argument) << c.host;
    } else {
      EXPECT_EQ(NakamaClient(http, s).base_url(), c.url);
    }
  }
}

TEST(NakamaClient, SessionRefreshSendsRefreshTokenAndKeepsItWhenNoNewOneComes) {
  FakeNakama fake;
  HttpClient http;
  NakamaClient client(http, fake.settings());
  // The two tokens have different expiry times, so they differ as strings and the checks below can
  // tell which one was sent or kept.
  auto old = Session::restore(make_token(fake.now + 10), make_token(fake.now + 1000));
  auto fresh = await_result(http, client.session_refresh(old, {{"k", "v"}}));
  EXPECT_EQ(fresh.username(), "refreshed-1");
  EXPECT_EQ(fresh.expire_time(), fake.now + 7200);
  EXPECT_EQ(fresh.refresh_token(), old.refresh_token());

  auto seen = fake.server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v2/account/session/refresh");
  EXPECT_EQ(seen[0].header("Authorization"), "Basic " + base64_encode("testkey:"));
  // The field called "token" carries the refresh token here, not the session token.
  EXPECT_EQ(seen[0].body, Json({{"token", old.refresh_token()}, {"vars", {{"k", "v"}}}}).dump());

  // A session restored with an empty refresh token is valid but cannot be refreshed, and the call
  // fails with SessionError.
  auto no_refresh = Session::restore(make_token(fake.now + 10), "");
  EXPECT_THROW(await_result(http, client.session_refresh(no_refresh)), SessionError);
}

// Gives the void logout a value to return, because Outcome keeps its result in a std::optional,
// which cannot hold void. The client is held by reference and must outlive the task.
async::Task<int> logged_out(NakamaClient& c, Session s) {
  co_await c.session_logout(std::move(s));
  co_return 1;
}

TEST(NakamaClient, SessionLogoutSendsBothTokensWithTheSession) {
  FakeNakama fake;
  fake.override_reply = [](const SeenRequest& rq) -> CannedReply {
    // The fake refuses every other path, so a logout sent to the wrong route fails the test.
    if (rq.path() == "/v2/session/logout") return {200, "{}"};
    return {401, R"({"code":16,"message":"Auth token invalid"})"};
  };
  HttpClient http;
  NakamaClient client(http, fake.settings());
  auto session = Session::restore(make_token(fake.now + 3600), make_token(fake.now + 86400));
  EXPECT_EQ(await_result(http, logged_out(client, session)), 1);
  auto seen = fake.server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  // Logout is authorized by the session's own token, unlike authenticate and refresh, which use
  // the server key.
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + session.token());
  EXPECT_EQ(Json::parse(seen[0].body), Json({{"token", session.token()}, {"refresh_token", session.refresh_token()}}));

  // Now the logout route is refused too, and the error reply must reach the caller instead of
  // being swallowed.
  fake.override_reply = [](const SeenRequest&) -> CannedReply { return {401, R"({"code":16,"message":"Auth token invalid"})"}; };
  EXPECT_THROW(await_result(http, logged_out(client, session)), NakamaError);
  // A default session has no tokens to send, which is reported as a session error rather than a
  // server one.
  EXPECT_THROW(await_result(http, logged_out(client, Session())), SessionError);
}

TEST(NakamaClient, RpcWrapsThePayloadAndReturnsTheReplyPayload) {
  FakeNakama fake;
  HttpClient http;
  NakamaClient client(http, fake.settings());
  auto session = Session::restore(make_token(fake.now + 3600), make_token(fake.now + 86400));

  // The payload is sent as a JSON string whatever it holds, so -5 goes out in quotes and is not a
  // number. An empty payload still sends a pair of quotes, while an absent one sends an empty
  // body; the last two rows keep these apart.
  struct Case {
    std::optional<std::string> payload;
    std::string body;  // what goes on the wire
  };
  const Case cases[] = {
      {R"({"Type":"TShirt","Direction":0})", R"("{\"Type\":\"TShirt\",\"Direction\":0}")"},
      {"-5", R"("-5")"},
      {"True", R"("True")"},
      {"line\nü \"q\"", R"("line\nü \"q\"")"},
      {"", R"("")"},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto reply = await_result(http, client.rpc(session, "rpcChangeClothInCloset", c.payload));
    // The fake prefixes the body it received and wraps it in "payload". Getting it back unchanged
    // shows that the client unwrapped one level and no more.
    EXPECT_EQ(reply, "echo:" + c.body);
  }
  auto seen = fake.server.requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].target, "/v2/rpc/rpcChangeClothInCloset");
    EXPECT_EQ(seen[i].header("Authorization"), "Bearer " + session.token());
    EXPECT_EQ(seen[i].body, cases[i].body);
  }
  // The session has an hour left, so none of these calls had reason to refresh it.
  EXPECT_EQ(fake.refreshes, 0);
  // Ids are path segments: nothing in one can reach another route.
  await_result(http, client.rpc(session, "../account/x?y"));
  // Slashes and the question mark are escaped, which keeps the whole id in one segment below
  // /v2/rpc/.
  EXPECT_EQ(fake.server.requests().back().target, "/v2/rpc/..%2Faccount%2Fx%3Fy");
}

TEST(NakamaClient, RpcByHttpKeyUsesTheKeyQueryAndTheBodyAsItIs) {
  FakeNakama fake;
  HttpClient http;
  NakamaClient client(http, fake.settings());

  EXPECT_EQ(await_result(http, client.rpc_http_key("defaulthttpkey", "getnonce", RequestBody::empty_form())),
            "nonce-42");
  await_result(http, client.rpc_http_key("k&y=1", "rpcCheckReferalLink",
                                         RequestBody::form_urlencoded("https://kivo.game/r?c=a b")));
  await_result(http, client.rpc_http_key("k", "rpcCheckReferalLink", RequestBody::form_urlencoded("")));
  // With unwrap off, the text hi is sent as a JSON string and the reply is taken out of its
  // "payload" field, the same as for a session RPC.
  auto wrapped = await_result(http, client.rpc_http_key("k", "rpcEcho", RequestBody::text("hi"), false));
  EXPECT_EQ(wrapped, R"(echo:"hi")");

  auto seen = fake.server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].target, "/v2/rpc/getnonce?http_key=defaulthttpkey&unwrap=");
  // The key in the query is the whole authorization, so no header may be sent.
  EXPECT_EQ(seen[0].header("Authorization"), "");
  EXPECT_EQ(seen[0].header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
  auto boundary = seen[0].header("Content-Type").substr(std::string("multipart/form-data; boundary=").size());
  // A multipart form without parts consists of the closing boundary line alone. The boundary is
  // read from the header because the test does not know it in advance.
  EXPECT_EQ(seen[0].body, "--" + boundary + "--\r\n");
  // The key is escaped, so its ampersand and equals sign do not add a second query parameter.
  EXPECT_EQ(seen[1].target, "/v2/rpc/rpcCheckReferalLink?http_key=k%26y%3D1&unwrap=");
  EXPECT_EQ(seen[1].header("Content-Type"), "application/x-www-form-urlencoded");
  // Form encoding writes the space as a plus, where the username in the query of an authenticate
  // call uses %20.
  EXPECT_EQ(seen[1].body, "https%3A%2F%2Fkivo.game%2Fr%3Fc%3Da+b");
  EXPECT_EQ(seen[2].body, "");
  // No unwrap parameter appears at all; the client does not send it with a false value.
  EXPECT_EQ(seen[3].target, "/v2/rpc/rpcEcho?http_key=k");
  EXPECT_EQ(seen[3].body, R"("hi")");
}

TEST(NakamaClient, ErrorRepliesBecomeNakamaErrors) {
  struct Case {
    int status;
    std::string body;
    int code;
    std::string message;
  };
  // The first three bodies bring their own code and message. The last three have no code, so it
  // has to follow from the HTTP status: 409 gives 6, 500 gives 13 and 503 gives 14. The message
  // falls back to the "error" field, then to the body text, and stays empty for an empty body.
  const Case cases[] = {
      {401, R"({"code":16,"message":"Auth token invalid","error":"Auth token invalid"})", 16, "Auth token invalid"},
      {404, R"({"error":"RPC function not found","message":"RPC function not found","code":5})", 5, "RPC function not found"},
      {400, R"({"code":3,"message":"Custom ID invalid, must be 6-128 bytes."})", 3, "Custom ID invalid, must be 6-128 bytes."},
      {409, R"({"error":"taken"})", 6, "taken"},
      {500, "upstream exploded", 13, "upstream exploded"},
      {503, "", 14, ""},
  };
  FakeNakama fake;
  HttpClient http;
  NakamaClient client(http, fake.settings());
  // There is no refresh token and an hour is left, so the RPC goes out directly and the overridden
  // reply answers that call.
  auto session = Session::restore(make_token(fake.now + 3600), "");
  for (const auto& c : cases) {
    fake.override_reply = [&](const SeenRequest&) { return CannedReply{c.status, c.body}; };
    try {
      await_result(http, client.rpc(session, "rpcGetKivoState"));
      // Reached only if the call returned normally, which would otherwise pass unnoticed.
      ADD_FAILURE() << "no error for " << c.status;
    } catch (const NakamaError& e) {
      EXPECT_EQ(e.http_status(), c.status);
      EXPECT_EQ(e.code(), c.code) << c.body;
      EXPECT_EQ(e.message(), c.message);
      // The text includes the call's name, so a logged error can be traced to its RPC.
      EXPECT_NE(std::string(e.what()).find("rpc rpcGetKivoState"), std::string::npos);
    }
  }
  // A success status with an unreadable body is a ReplyError, kept apart from the NakamaError of a
  // server that refused the call.
  fake.override_reply = [](const SeenRequest&) { return CannedReply{200, "not json"}; };
  EXPECT_THROW(await_result(http, client.authenticate_custom("0xWallet")), ReplyError);
  EXPECT_THROW(await_result(http, client.rpc(session, "x")), ReplyError);
  // Valid JSON is not enough: the payload has to be a string, and 7 is not converted.
  fake.override_reply = [](const SeenRequest&) { return CannedReply{200, R"({"payload":7})"}; };
  EXPECT_THROW(await_result(http, client.rpc(session, "x")), ReplyError);
}

TEST(NakamaClient, TransportFailuresAreHttpErrors) {
  FakeNakama fake;
  fake.rpc_delay = 3s;
  // The client gives up after 150 ms, long before the 3 s reply.
  HttpClient http({.connect_timeout = 1s, .total_timeout = 150ms});
  NakamaClient client(http, fake.settings());
  auto session = Session::restore(make_token(fake.now + 3600), "");
  try {
    await_result(http, client.rpc(session, "rpcGetKivoState"));
    ADD_FAILURE() << "no timeout";
  } catch (const HttpError& e) {
    // The transport error arrives with its own type and kind, so callers can tell a lost
    // connection from a server's refusal.
    EXPECT_EQ(e.kind(), HttpError::Kind::Timeout);
  }
}

TEST(NakamaClient, RefreshesAnExpiringSessionBeforeTheCall) {
  struct Case {
    std::int64_t expires_in;
    std::int64_t refresh_expires_in;
    bool refreshed;
  };
  // The margin is 300 seconds, and the rows with 301 and 299 sit on either side of it. An expired
  // session is still refreshed while its refresh token is valid.
  const Case cases[] = {
      {3600, 86400, false},  // valid well past the margin
      {301, 86400, false},
      {299, 86400, true},    // within five minutes
      {-60, 86400, true},    // already expired
      {100, -1, false},      // refresh token expired too: the call goes as it is
  };
  for (const auto& c : cases) {
    // A new fake for each row starts the refresh count at 0, so the expected username is
    // "refreshed-1" every time.
    FakeNakama fake;
    HttpClient http;
    NakamaClient client(http, fake.settings());
    auto session = Session::restore(make_token(fake.now + c.expires_in, "uid-1", "old"),
                                    make_token(fake.now + c.refresh_expires_in));
    // Copied up front because rpc takes the session by reference and replaces its contents when it
    // refreshes.
    auto original = session.token();
    await_result(http, client.rpc(session, "rpcTest"));
    auto seen = fake.server.requests();
    // A refresh shows up as one extra request ahead of the RPC.
    ASSERT_EQ(seen.size(), c.refreshed ? 2u : 1u) << c.expires_in;
    EXPECT_EQ(fake.refreshes, c.refreshed ? 1 : 0);
    if (c.refreshed) {
      EXPECT_EQ(seen[0].path(), "/v2/account/session/refresh");
      EXPECT_EQ(session.username(), "refreshed-1");
      EXPECT_NE(session.token(), original);
    } else {
      EXPECT_EQ(session.token(), original);
    }
    // The RPC is the last request and must carry the token the session holds afterwards, new or
    // unchanged.
    EXPECT_EQ(seen.back().header("Authorization"), "Bearer " + session.token());
  }
}

TEST(NakamaClient, ConcurrentCallsShareOneRefresh) {
  FakeNakama fake;
  HttpClient http;
  NakamaClient client(http, fake.settings());
  auto session = Session::restore(make_token(fake.now + 10), make_token(fake.now + 86400));
  // Declared before the scope, as the three coroutines write to them until the scope is gone.
  Outcome<std::string> a, b, c;
  async::Scope scope;
  // All three calls start before HTTP is driven, so they find the session with 10 seconds left and
  // none of them has a new token yet.
  scope.spawn(capture(client.rpc(session, "rpcGetKivoState"), a));
  scope.spawn(capture(client.rpc(session, "rpcGetSoftValuta"), b));
  scope.spawn(capture(client.rpc(session, "rpcGetHardValuta"), c));
  drive(http, [&] { return a.done && b.done && c.done; });
  for (auto* o : {&a, &b, &c}) EXPECT_FALSE(o->error);
  // One refresh serves the three calls; a client without sharing would count up to 3 here.
  EXPECT_EQ(fake.refreshes, 1);
  EXPECT_EQ(session.username(), "refreshed-1");
  for (const auto& rq : fake.server.requests()) {
    if (rq.path() != "/v2/account/session/refresh") {
      // The waiting calls must pick up the new token after the refresh instead of the one they
      // started with.
      EXPECT_EQ(rq.header("Authorization"), "Bearer " + session.token()) << rq.path();
    }
  }
}

TEST(NakamaClient, DestroyedCallersDropTheirRepliesSafely) {
  FakeNakama fake;
  fake.rpc_delay = 100ms;
  HttpClient http;
  NakamaClient client(http, fake.settings());
  auto session = Session::restore(make_token(fake.now + 3600), make_token(fake.now + 86400));
  {
    Outcome<std::string> out;
    async::Scope scope;
    scope.spawn(capture(client.rpc(session, "rpcGetKivoState"), out));
    // The request was sent during spawn, so it is truly in flight when the scope ends.
    EXPECT_EQ(http.in_flight(), 1u);
  }  // the scene goes away with the call in flight
  // Destroying the scope cancels the transfer, so no later reply can write to the Outcome that
  // went with it.
  EXPECT_EQ(http.in_flight(), 0u);

  // The caller leading a shared refresh goes away: the one waiting on it fails, not hangs.
  auto expiring = Session::restore(make_token(fake.now + 10), make_token(fake.now + 86400));
  // The waiter and its scope live outside the block, so only the leader is destroyed at its end.
  Outcome<std::string> waiter;
  async::Scope waiting;
  {
    Outcome<std::string> leader;
    async::Scope leading;
    // Spawned first, so this call starts the refresh and the next one waits for it.
    leading.spawn(capture(client.rpc(expiring, "rpcA"), leader));
    waiting.spawn(capture(client.rpc(expiring, "rpcB"), waiter));
  }
  drive(http, [&] { return waiter.done; });
  ASSERT_TRUE(waiter.error);
  // The waiter receives an HttpError, the same type as other transport failures, so callers need
  // no special case.
  EXPECT_THROW(std::rethrow_exception(waiter.error), HttpError);

  // Later calls start a fresh refresh.
  await_result(http, client.rpc(expiring, "rpcC"));
  // The leader's refresh was dropped before HTTP was driven again, so the count holds just the one
  // that rpcC started. This also shows that the abandoned refresh left nothing behind to block
  // later calls.
  EXPECT_EQ(fake.refreshes, 1);
  EXPECT_EQ(expiring.username(), "refreshed-1");
}

}  // namespace
}  // namespace engine::net
