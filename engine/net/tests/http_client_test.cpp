/*
 * Exercises HttpClient against a LoopbackServer over real sockets: replies, connection reuse,
 * parallel transfers, errors, cancellation, shutdown and the coroutine form. A test sends a
 * request with a callback and then pumps the client through drive until the callback has set some
 * local state. The run helper does both for one request and returns its outcome. Because callbacks
 * capture locals by reference, a test finishes or cancels its transfers before those locals go.
 */
#include "engine/net/http_client.hpp"

#include <gtest/gtest.h>

#include "engine/async/scope.hpp"
#include "engine/net/testing/loopback_server.hpp"

namespace engine::net {
namespace {

using testing::CannedReply;
using testing::LoopbackServer;
using testing::SeenRequest;
using namespace std::chrono_literals;

// Drives the client until `done` holds; gives up after a generous bound so a fault fails
// the test instead of hanging it.
template <class Pred>
void drive(HttpClient& http, Pred done) {
  // A steady clock keeps a change of the system time from cutting the wait short or stretching it.
  auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < give_up) http.wait(10ms);
  // A fatal assertion returns only from drive itself, and the calling test goes on. That is why
  // run checks whether an outcome arrived.
  ASSERT_TRUE(done()) << "transfer did not finish";
}

HttpRequest get(std::string url) {
  HttpRequest rq;
  rq.url = std::move(url);
  return rq;
}

HttpRequest post(std::string url, std::string body, Headers headers = {}) {
  HttpRequest rq;
  rq.method = "POST";
  rq.url = std::move(url);
  rq.body = std::move(body);
  rq.headers = std::move(headers);
  return rq;
}

HttpOutcome run(HttpClient& http, HttpRequest rq) {
  std::optional<HttpOutcome> got;
  http.send(std::move(rq), [&](HttpOutcome&& o) { got = std::move(o); });
  drive(http, [&] { return got.has_value(); });
  // The empty outcome stands in when drive gave up; the test has already been marked as failed by
  // then.
  return got ? std::move(*got) : HttpOutcome{};
}

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheReply) {
  LoopbackServer server([](const SeenRequest& rq) {
    // The status depends on the method and the body is echoed, so the reply proves that both
    // reached the server.
    return CannedReply{rq.method == "POST" ? 201 : 200, "echo:" + rq.body, "text/plain"};
  });
  HttpClient http;

  auto posted = run(http, post(server.base_url() + "/v2/x?k=v", "hello", {{"X-Thing", "1"}}));
  ASSERT_TRUE(posted.ok()) << posted.error->what();
  EXPECT_EQ(posted.response.status, 201);
  EXPECT_EQ(posted.response.body, "echo:hello");
  // Looked up in other letter case than the server sent, "Content-Type" and "X-Canned", to show
  // that header names ignore case.
  EXPECT_EQ(posted.response.header("content-type"), "text/plain");
  EXPECT_EQ(posted.response.header("X-CANNED"), "yes");
  EXPECT_FALSE(posted.response.header("Missing").has_value());

  auto got = run(http, get(server.base_url() + "/healthcheck"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.response.status, 200);

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v2/x?k=v");
  EXPECT_EQ(seen[0].header("X-Thing"), "1");
  EXPECT_EQ(seen[0].body, "hello");
  // No content type or 100-continue that the caller did not ask for.
  EXPECT_EQ(seen[0].header("Content-Type"), "");
  // The server's header lookup gives an empty string for a header that was not sent.
  EXPECT_EQ(seen[0].header("Expect"), "");
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");
}

TEST(HttpClient, ReusesOneConnectionForSequentialRequests) {
  LoopbackServer server([](const SeenRequest&) { return CannedReply{200, "{}"}; });
  HttpClient http;
  // Each run ends before the next begins, so the connection is idle and can be taken again. A
  // client that reconnected would raise the count to 3.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(http, post(server.base_url() + "/r", "x")).ok());
  EXPECT_EQ(server.connections_accepted(), 1);
}

TEST(HttpClient, CarriesSeveralRequestsAtOnce) {
  LoopbackServer server([](const SeenRequest& rq) {
    // Only /slow waits. The server answers requests on one connection in order, so /fast can
    // overtake it only on a second connection.
    return CannedReply{200, rq.path(), "text/plain", rq.path() == "/slow" ? 100ms : 0ms};
  });
  HttpClient http;
  std::vector<std::string> order;
  http.send(get(server.base_url() + "/slow"), [&](HttpOutcome&& o) { order.push_back(o.response.body); });
  http.send(get(server.base_url() + "/fast"), [&](HttpOutcome&& o) { order.push_back(o.response.body); });
  // Counted before the client is driven: a request is in flight from send() on, not from the
  // moment it connects.
  EXPECT_EQ(http.in_flight(), 2u);
  drive(http, [&] { return order.size() == 2; });
  // Completion order is the reverse of sending order, which shows that the first request did not
  // block the second.
  EXPECT_EQ(order, (std::vector<std::string>{"/fast", "/slow"}));
  EXPECT_EQ(http.in_flight(), 0u);
}

TEST(HttpClient, ReportsTimeoutAndRefusedConnectionAsErrors) {
  LoopbackServer server([](const SeenRequest&) { return CannedReply{200, "late", "text/plain", 3s}; });
  // The total limit of 150 ms lies well below the server's 3 s delay, so the timeout comes first.
  // The server's destructor cuts the remaining delay short, and the test does not last 3 s.
  HttpClient http({.connect_timeout = 1s, .total_timeout = 150ms});

  auto slow = run(http, get(server.base_url() + "/slow?http_key=secret"));
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error->kind(), HttpError::Kind::Timeout);
  // The message names the path so that a failure can be placed, but leaves out the query, which
  // may carry a key.
  EXPECT_NE(std::string(slow.error->what()).find("/slow"), std::string::npos);
  EXPECT_EQ(std::string(slow.error->what()).find("secret"), std::string::npos) << "query leaked";

  // A server is started just to learn a port number and destroyed at once, which leaves a port
  // with no listener behind it.
  int closed_port = 0;
  { LoopbackServer gone([](const SeenRequest&) { return CannedReply{}; }); closed_port = gone.port(); }
  auto refused = run(http, get("http://127.0.0.1:" + std::to_string(closed_port) + "/"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error->kind(), HttpError::Kind::Connect);
}

TEST(HttpClient, RejectsAReplyOverTheSizeLimit) {
  LoopbackServer server([](const SeenRequest&) { return CannedReply{200, std::string(5000, 'x')}; });
  // The 5000-byte body passes the limit of 1000, and the transfer must end as an error instead of
  // a shortened reply.
  HttpClient http({.max_response_bytes = 1000});
  auto big = run(http, get(server.base_url() + "/"));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error->kind(), HttpError::Kind::TooLarge);
}

TEST(HttpClient, CancelledTransfersNeverCallBack) {
  LoopbackServer server([](const SeenRequest&) { return CannedReply{200, "{}", "application/json", 100ms}; });
  HttpClient http;
  int calls = 0;
  auto a = http.send(get(server.base_url() + "/a"), [&](HttpOutcome&&) { ++calls; });
  EXPECT_TRUE(http.cancel(a));
  // The second cancel returns false because the first one already removed the transfer.
  EXPECT_FALSE(http.cancel(a));
  {
    // The guard goes out of scope straight away and cancels its transfer, the same as an explicit
    // cancel.
    HttpClient::Guard guard(http, http.send(get(server.base_url() + "/b"), [&](HttpOutcome&&) { ++calls; }));
  }
  bool last = false;
  // The third request takes as long as the first two would have, which gives a stray callback time
  // to show up in the count.
  http.send(get(server.base_url() + "/c"), [&](HttpOutcome&&) { last = true; });
  drive(http, [&] { return last; });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(http.in_flight(), 0u);
}

TEST(HttpClient, ShutdownFailsRequestsInFlightAndGuardsOutliveTheClient) {
  LoopbackServer server([](const SeenRequest&) { return CannedReply{200, "{}", "application/json", 2s}; });
  // Declared outside the block because the client's destructor runs the callback that fills it.
  std::optional<HttpOutcome> got;
  // This guard is destroyed after the client it refers to, so its destructor must cope with a
  // client that is gone.
  HttpClient::Guard guard;
  {
    HttpClient http;
    guard = HttpClient::Guard(http, http.send(get(server.base_url() + "/"), [&](HttpOutcome&& o) { got = std::move(o); }));
    http.poll();
  }
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->ok());
  // Unlike cancel(), which is silent, destroying the client reports each pending request, so that
  // waiting code learns about it.
  EXPECT_EQ(got->error->kind(), HttpError::Kind::Cancelled);
}

TEST(HttpClient, CallbackMaySendTheNextRequest) {
  LoopbackServer server([](const SeenRequest& rq) { return CannedReply{200, rq.path(), "text/plain"}; });
  HttpClient http;
  std::string second;
  http.send(get(server.base_url() + "/one"), [&](HttpOutcome&&) {
    // Sent from inside a callback, while the client is still delivering the first outcome; the
    // client must allow its list of transfers to change at that point.
    http.send(get(server.base_url() + "/two"), [&](HttpOutcome&& o) { second = o.response.body; });
  });
  drive(http, [&] { return !second.empty(); });
  EXPECT_EQ(second, "/two");
}

TEST(HttpClient, FetchAwaitsAnyStatusAndCancelsWhenItsCallerGoes) {
  LoopbackServer server([](const SeenRequest& rq) {
    return CannedReply{404, "nope", "text/plain", rq.path() == "/slow" ? 200ms : 0ms};
  });
  HttpClient http;
  std::optional<HttpResponse> got;
  // The lambda needs a name: a coroutine lambda reaches its captures through the closure object,
  // which must live as long as the coroutine does.
  auto op = [&]() -> async::Task<void> { got = co_await http.fetch(get(server.base_url() + "/x")); };
  async::Scope scope;
  scope.spawn(op());
  // The predicate also pumps the scheduler, because drive only advances HTTP and the awaiting
  // coroutine is resumed by the pump.
  auto pumped = [&] {
    async::Scheduler::main().pump(0.016, 0.016);
    return got.has_value();
  };
  drive(http, pumped);
  EXPECT_EQ(got->status, 404);  // a status is a reply, not a failure
  EXPECT_EQ(got->body, "nope");

  bool resumed = false;
  auto slow = [&]() -> async::Task<void> {
    co_await http.fetch(get(server.base_url() + "/slow"));
    resumed = true;
  };
  scope.spawn(slow());
  // The coroutine has run up to its fetch inside spawn, without a pump in between.
  EXPECT_EQ(http.in_flight(), 1u);
  // Clearing the scope destroys the suspended coroutine, which must take its transfer with it.
  scope.clear();
  EXPECT_EQ(http.in_flight(), 0u);
  // Asks for 30 waits of 10 ms, more than the 200 ms delay of the reply, so a coroutine resumed by
  // mistake would be noticed.
  for (int i = 0; i < 30; ++i) {
    http.wait(10ms);
    async::Scheduler::main().pump(0.016, 0.016);
  }
  EXPECT_FALSE(resumed);
}

// Malformed input must be refused by send() itself, with an exception and no transfer started. The
// table covers a wrong scheme, a missing one, a lowercase method, line breaks in the URL or in a
// header value, and a colon in a header name. A line break let through would begin a new header
// line in the request.
TEST(HttpClient, RefusesMalformedRequests) {
  HttpClient http;
  struct Case {
    std::string method, url;
    Headers headers;
  };
  const Case bad[] = {
      {"GET", "ftp://127.0.0.1/file", {}},
      {"GET", "127.0.0.1/no-scheme", {}},
      {"get", "http://127.0.0.1/", {}},
      {"GET", "http://127.0.0.1/\r\nX: y", {}},
      {"GET", "http://127.0.0.1/", {{"X-Evil", "a\r\nInjected: 1"}}},
      {"GET", "http://127.0.0.1/", {{"Bad:Name", "v"}}},
  };
  for (const auto& c : bad) {
    HttpRequest rq = get(c.url);
    rq.method = c.method;
    rq.headers = c.headers;
    EXPECT_THROW(http.send(rq, [](HttpOutcome&&) {}), std::invalid_argument) << c.url;
  }
  EXPECT_EQ(http.in_flight(), 0u);
}

TEST(HttpClient, LoggableUrlDropsQueryAndFragment) {
  // RPCs by HTTP key carry that key in the query, so the logged form stops before the question
  // mark.
  EXPECT_EQ(loggable_url("http://h:1/v2/rpc/getnonce?http_key=k&unwrap="), "http://h:1/v2/rpc/getnonce");
  EXPECT_EQ(loggable_url("http://h/p#frag"), "http://h/p");
  EXPECT_EQ(loggable_url("http://h/p"), "http://h/p");
}

}  // namespace
}  // namespace engine::net
