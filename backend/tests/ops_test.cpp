// The operations side: /metrics on its own listener, and the health check.
#include <gtest/gtest.h>

#include "backend/tests/testkit.hpp"

using namespace kivo::server;
using namespace kivo::server::test;

TEST(Ops, MetricsCountRequestsPerRpcOnTheirOwnListenerOnly) {
    // Port 0 lets the system pick a free port, so the number in use has to be read back from the
    // app.
    TestServer s([](Settings& st) { st.metrics_port = 0; });
    const auto mport = static_cast<std::uint16_t>(s.app->metrics_port());
    ASSERT_GT(mport, 0);
    ASSERT_NE(mport, s.port);
    auto p = sign_in(s);
    // Each call from here on is made exactly once, because the samples expected below end in a
    // count of 1. A second rpcTest, for example, would turn its line into 2 and break the match.
    EXPECT_EQ(rpc(s, "rpcTest", p.token, "").status, 200);
    EXPECT_EQ(rpc(s, "rpcChangeMood", p.token, "not a number").status, 400);
    EXPECT_EQ(call(s.port, "GET", "/healthcheck").status, 200);
    EXPECT_EQ(call(s.port, "GET", "/metrics").status, 404);  // not on the public listener

    const auto m = call(mport, "GET", "/metrics");
    ASSERT_EQ(m.status, 200);
    // The last three entries stop at the store label, since its value depends on which kind of
    // store the server runs on.
    for (const char* want : {
             "kivo_requests_total{route=\"rpc\",id=\"rpcTest\",status=\"200\"} 1\n",
             "kivo_requests_total{route=\"rpc\",id=\"rpcChangeMood\",status=\"400\"} 1\n",
             "kivo_request_errors_total{route=\"rpc\",id=\"rpcChangeMood\",code=\"3\"} 1\n",
             "kivo_requests_total{route=\"authenticate\",id=\"\",status=\"200\"} 1\n",
             "kivo_requests_total{route=\"healthcheck\",id=\"\",status=\"200\"} 1\n",
             "kivo_request_duration_seconds_bucket{route=\"rpc\",id=\"rpcTest\",le=\"+Inf\"} 1\n",
             "kivo_request_duration_seconds_count{route=\"rpc\",id=\"rpcTest\"} 1\n",
             "kivo_db_up{store=",
             "kivo_db_seconds_total{store=",
             "kivo_db_wait_seconds_bucket{store=",
         })
        EXPECT_NE(m.body.find(want), std::string::npos) << want << "\n" << m.body;
    // A session token must not leak into a label or value.
    EXPECT_EQ(m.body.find(p.token), std::string::npos);
    // Every piece of store work was timed waiting for its connection (the sign-in's, the RPCs').
    const auto at = m.body.find("kivo_db_wait_seconds_count{store=");
    ASSERT_NE(at, std::string::npos);
    // The number starts two characters after the closing brace, past the brace and the space, and
    // stoull stops at the first character that is not a digit.
    const auto count = std::stoull(m.body.substr(m.body.find("} ", at) + 2));
    EXPECT_GE(count, 1u) << m.body;
    // Histogram buckets are cumulative, so the +Inf bucket holds every observation and must equal
    // the count just read.
    const auto inf = m.body.find("kivo_db_wait_seconds_bucket{store=\"" + std::string(s.app->store().kind()) + "\",le=\"+Inf\"} " +
                                 std::to_string(count) + "\n");
    EXPECT_NE(inf, std::string::npos) << m.body;
}

TEST(Ops, MetricsPortMustNotBeThePublicPort) {
    Settings st;
    st.port = 7350;
    st.metrics_port = 7350;
    EXPECT_THROW(validate(st), SettingsError);
}
