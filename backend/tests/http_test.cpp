#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "backend/http/server.hpp"
#include "backend/tests/testkit.hpp"

using namespace kivo::server;

namespace {
http::ServerOptions opts(std::size_t limit = 1024) {
    http::ServerOptions o;
    o.port = 0;
    o.threads = 2;
    o.body_limit = limit;
    o.shutdown_grace = std::chrono::seconds(5);
    return o;
}
http::Response echo(const http::Request& r) {
    if (r.body_too_large) return {400, "text/plain", "too large", {}};
    return {200, "text/plain", r.method + " " + r.target + " " + r.body, {}};
}
}  // namespace

TEST(Http, KeepAliveServesManyRequestsOnOneConnection) {
    http::Server s(opts(), echo);
    s.start();
    const std::string req1 = "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc";
    const std::string req2 = "GET /b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const auto out = test::call_raw(s.port(), req1 + req2);  // pipelined on one socket
    EXPECT_NE(out.find("POST /a abc"), std::string::npos) << out;
    EXPECT_NE(out.find("GET /b "), std::string::npos) << out;
    EXPECT_NE(out.find("Cache-Control: no-store, no-cache, must-revalidate"), std::string::npos);
}

TEST(Http, OversizedBodyIsAnsweredAndTheConnectionClosed) {
    http::Server s(opts(1024), echo);
    s.start();
    const std::string big(2048, 'x');
    const auto out = test::call_raw(
        s.port(), "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 2048\r\n\r\n" + big + "GET /b HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(out.find("400"), std::string::npos);
    EXPECT_NE(out.find("too large"), std::string::npos);
    EXPECT_EQ(out.find("GET /b"), std::string::npos);  // nothing after the refused body is read
    EXPECT_EQ(test::call(s.port(), "GET", "/still").status, 200);
}

// curl sends larger bodies only after "100 Continue".
TEST(Http, ExpectContinueIsAnswered) {
    http::Server s(opts(), echo);
    s.start();
    const auto out = test::call_raw(s.port(), "POST /a HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n"
                                              "Connection: close\r\n\r\nabc");
    EXPECT_EQ(out.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("POST /a abc"), std::string::npos) << out;
}

TEST(Http, MalformedRequestsGetAPlain400) {
    http::Server s(opts(), echo);
    s.start();
    const auto out = test::call_raw(s.port(), "THIS IS NOT HTTP\r\n\r\n");
    EXPECT_EQ(out.rfind("HTTP/1.1 400", 0), 0u) << out;
    EXPECT_EQ(test::call(s.port(), "GET", "/still").status, 200);
}

TEST(Http, HandlerExceptionsBecome500AndServingGoesOn) {
    http::Server s(opts(), [](const http::Request& r) -> http::Response {
        if (r.target == "/throw") throw std::runtime_error("bug");
        return {200, "text/plain", "ok", {}};
    });
    s.start();
    EXPECT_EQ(test::call(s.port(), "GET", "/throw").status, 500);
    EXPECT_EQ(test::call(s.port(), "GET", "/fine").body, "ok");
}

// A request in flight when the stop comes still gets its whole reply; then wait() returns.
TEST(Http, StopLetsRequestsInFlightFinish) {
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    http::Server s(opts(), [&](const http::Request& r) -> http::Response {
        if (r.target == "/slow") {
            entered.set_value();
            released.wait();
        }
        return {200, "text/plain", "done " + r.target, {}};
    });
    s.start();
    // An idle keep-alive connection that must not hold the stop up; connected before the stop
    // (a connect racing the stop would be refused).
    const int idle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(s.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    auto slow = std::async(std::launch::async, [&] { return test::call(s.port(), "GET", "/slow"); });
    entered.get_future().wait();
    s.stop();
    release.set_value();
    const auto reply = slow.get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "done /slow");
    s.wait();
    ::close(idle);
    EXPECT_THROW(test::call(s.port(), "GET", "/after"), std::exception);
}

// A late answer from another thread (a person approving) reaches the right connection, and the
// connection is kept for the next request.
TEST(Http, AsyncHandlerAnswersLaterFromAnotherThread) {
    std::vector<std::thread> workers;
    http::Server s(opts(), [&](const http::Request& r, http::Reply reply) {
        if (r.target == "/now") return reply({200, "text/plain", "now", {}});
        workers.emplace_back([r, reply] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            reply({200, "text/plain", "later " + r.body + " " + r.host, {}});
        });
    });
    s.start();
    const auto out = test::call_raw(s.port(), "POST /a HTTP/1.1\r\nHost: h1\r\nContent-Length: 1\r\n\r\nx"
                                              "GET /now HTTP/1.1\r\nHost: h2\r\nConnection: close\r\n\r\n");
    const auto later = out.find("later x h1"), now = out.find("\r\n\r\nnow");
    EXPECT_NE(later, std::string::npos) << out;
    EXPECT_GT(now, later) << out;  // answers keep the order of the requests
    s.stop();
    s.wait();
    for (auto& w : workers) w.join();
}

TEST(Http, PortInUseIsAClearError) {
    http::Server a(opts(), echo);
    auto o = opts();
    o.port = a.port();
    try {
        http::Server b(o, echo);
        FAIL() << "second server bound the same port";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(std::to_string(a.port())), std::string::npos) << e.what();
    }
}

namespace {
// A connection that only holds a descriptor on the server, as an idle client or an attacker would.
struct IdleConnection {
    int fd = -1;
    explicit IdleConnection(std::uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~IdleConnection() {
        if (fd >= 0) ::close(fd);
    }
    IdleConnection(IdleConnection&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
};

// Collects warnings logged while it lives.
struct LogCapture {
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000);
    std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
    LogCapture() { spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink)); }
    ~LogCapture() { spdlog::set_default_logger(previous); }
    std::size_t lines_with(std::string_view text) {
        std::size_t n = 0;
        for (const auto& m : sink->last_raw())
            if (std::string_view(m.payload.data(), m.payload.size()).find(text) != std::string_view::npos) ++n;
        return n;
    }
};
}  // namespace

// RFC 9112: more than one Host is a 400; two Origins are as ambiguous for the wallet's origin check.
TEST(Http, RepeatedHostOrOriginIsRefused) {
    std::atomic<int> handled{0};
    http::Server s(opts(), [&](const http::Request& r) {
        ++handled;
        return echo(r);
    });
    s.start();
    for (const char* headers : {"Host: a\r\nHost: b\r\n", "Host: a\r\nOrigin: http://a\r\nOrigin: http://b\r\n"}) {
        const auto out = test::call_raw(s.port(), std::string("GET /x HTTP/1.1\r\n") + headers + "\r\n");
        EXPECT_EQ(out.rfind("HTTP/1.1 400", 0), 0u) << out;
        EXPECT_NE(out.find("more than one Host or Origin"), std::string::npos) << out;
    }
    EXPECT_EQ(handled, 0);
    EXPECT_NE(test::call_raw(s.port(), "GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n").find("200 OK"),
              std::string::npos);
}

// More idle clients than the cap: the server stays under it, closes idle ones early and keeps
// answering new clients.
TEST(Http, ConnectionCapHoldsAndNewClientsAreStillServed) {
    auto o = opts();
    o.max_connections = 16;
    o.near_cap_idle = std::chrono::milliseconds(100);
    http::Server s(o, echo);
    EXPECT_EQ(s.max_connections(), 16u);
    s.start();
    std::vector<IdleConnection> idle;
    for (int i = 0; i < 40; ++i) idle.emplace_back(s.port());
    for (int i = 0; i < 5; ++i) {
        auto r = test::call(s.port(), "GET", "/fresh");
        EXPECT_EQ(r.status, 200);
        EXPECT_LE(s.open_connections(), 16u);
    }
}

// Out of descriptors, accept fails until some are free: the server waits between tries and
// reports the failure once per interval instead of spinning on it.
TEST(Http, AcceptFailuresBackOffAndAreLoggedOnce) {
    http::Server s(opts(), echo);
    s.start();
    LogCapture log;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = ::dup(0);
    ::close(highest);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(highest + 24);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<IdleConnection> idle;
    for (int i = 0; i < 20; ++i) idle.emplace_back(s.port());  // the server runs out before these do
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const auto failures = log.lines_with("accept failed");
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_GE(failures, 1u);
    EXPECT_LE(failures, 2u) << "logged on every retry";
    idle.clear();
    EXPECT_EQ(test::call(s.port(), "GET", "/after").status, 200) << "serving resumes once descriptors are free";
}

// The parser the connections use, on bytes: what a handler sees, or the refusal.
TEST(Http, ParseRequestFromBytes) {
    auto ok = http::parse_request("POST /v2/rpc/x?a=1 HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer t\r\n"
                                  "Content-Type: application/json\r\nContent-Length: 4\r\n\r\n\"ab\"");
    ASSERT_TRUE(ok.request);
    EXPECT_EQ(ok.request->target, "/v2/rpc/x?a=1");
    EXPECT_EQ(ok.request->authorization, "Bearer t");
    EXPECT_EQ(ok.request->body, "\"ab\"");
    EXPECT_TRUE(http::parse_request("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\n\r\nabc", 1024).request == std::nullopt);
    EXPECT_TRUE(http::parse_request("POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\n123456789", 4).request->body_too_large);
    for (const char* bad : {"NOT HTTP\r\n\r\n", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"})
        EXPECT_EQ(http::parse_request(bad).refusal.value_or(http::Response{}).status, 400) << bad;
}

// Behind a trusted load balancer the client is the nearest forwarded address that is not a proxy;
// anything else keeps the connection's own address, whatever the client wrote.
TEST(Http, ClientAddressTrustsOnlyConfiguredProxies) {
    const std::vector<std::string> lb = {"127.0.0.1", "10.0.0.5"};
    struct Case {
        std::string peer, xff, want;
    } cases[] = {
        {"127.0.0.1", "", "127.0.0.1"},
        {"127.0.0.1", "203.0.113.7", "203.0.113.7"},
        {"127.0.0.1", "1.1.1.1, 203.0.113.7", "203.0.113.7"},       // the left entry is the client's own claim
        {"127.0.0.1", "203.0.113.7, 10.0.0.5", "203.0.113.7"},      // through two proxies
        {"198.51.100.2", "203.0.113.7", "198.51.100.2"},            // not a proxy of ours: its header is ignored
        {"127.0.0.1", "203.0.113.7, " + std::string(80, 'x'), "127.0.0.1"},
        // Only an IP address counts; text of any length is not one, and ends the walk at the proxy.
        {"127.0.0.1", "203.0.113.7, forged by the client", "127.0.0.1"},
        {"127.0.0.1", "203.0.113.7:443", "127.0.0.1"},
        {"127.0.0.1", "1.1.1.1, 203.0.113.7 ,\t10.0.0.5", "203.0.113.7"},
        {"127.0.0.1", "2001:DB8:0:0::7", "2001:db8::7"},      // stored in one spelling
        {"127.0.0.1", "::ffff:203.0.113.7", "203.0.113.7"},
        {"::ffff:127.0.0.1", "203.0.113.7", "203.0.113.7"},   // the proxy over an IPv6 socket
        {"127.0.0.2", "203.0.113.7", "127.0.0.2"},            // the proxy's neighbour is no proxy
    };
    for (const auto& c : cases) {
        http::Request r;
        r.peer = c.peer;
        r.forwarded_for = c.xff;
        EXPECT_EQ(http::client_address(r, lb), c.want) << c.peer << " / " << c.xff;
    }
    auto parsed = http::parse_request("GET / HTTP/1.1\r\nHost: a\r\nX-Forwarded-For: 1.1.1.1\r\nX-Forwarded-For: 2.2.2.2\r\n\r\n");
    ASSERT_TRUE(parsed.request);
    EXPECT_EQ(parsed.request->forwarded_for, "1.1.1.1, 2.2.2.2");
}

TEST(Http, AddressesParseAndGroup) {
    const std::tuple<std::string, std::optional<std::string>, bool, std::string> cases[] = {
        // text, canonical, loopback, the group limits count
        {"127.0.0.1", "127.0.0.1", true, "127.0.0.1"},
        {"127.9.8.7", "127.9.8.7", true, "127.9.8.7"},
        {"::1", "::1", true, "::/64"},
        {"::ffff:127.0.0.1", "127.0.0.1", true, "127.0.0.1"},
        {"203.0.113.7", "203.0.113.7", false, "203.0.113.7"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2:3:4:5:6", false, "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff::1", "2001:db8:1:2:ffff::1", false, "2001:db8:1:2::/64"},  // the same /64
        {"fe80::1%eth0", std::nullopt, false, ""},
        {"localhost", std::nullopt, false, ""},
        {"1.2.3", std::nullopt, false, ""},
        {"", std::nullopt, false, ""},
    };
    for (const auto& [text, canonical, loopback, group] : cases) {
        EXPECT_EQ(http::parse_ip(text), canonical) << text;
        EXPECT_EQ(http::is_loopback_ip(text), loopback) << text;
        if (canonical) {
            EXPECT_EQ(http::address_group(*canonical), group) << text;
        }
    }
}
