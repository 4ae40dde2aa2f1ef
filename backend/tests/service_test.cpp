// The server behind a TLS-terminating proxy: the operator console's session cookie is Secure
// when a trusted proxy says the browser came over TLS, and only then.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/console/password.hpp"
#include "backend/tests/testkit.hpp"

namespace kivo::server::test {
namespace {

TEST(ConsoleBehindTls, SessionCookieIsSecureOnlyWhenATrustedProxySaysHttps) {
    const std::string password = "a long operator password";
    // Hashed once outside the loop; the cases differ only in proxy settings and headers.
    const auto hash = console::hash_password(password);
    struct Case {
        const char* what;
        std::vector<std::string> trusted;
        Headers headers;
        bool secure;
    };
    const Case cases[] = {
        {"TLS at a trusted proxy", {"127.0.0.1"}, {{"X-Forwarded-Proto", "https"}}, true},
        {"plain HTTP at a trusted proxy", {"127.0.0.1"}, {{"X-Forwarded-Proto", "http"}}, false},
        {"no proxy header", {"127.0.0.1"}, {}, false},
        {"a client's own header, no trusted proxy", {}, {{"X-Forwarded-Proto", "https"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestServer s([&](Settings& st) {
            // Port 0 lets the system pick a free port, which is read back from the running app
            // below.
            st.console_port = 0;
            st.console_operators = {"ops:" + hash};
            st.console_assets = std::string(KIVO_SOURCE_DIR) + "/assets/console";
            st.trusted_proxies = c.trusted;
        });
        const auto port = static_cast<std::uint16_t>(s.app->console_port());
        const auto body = nlohmann::json{{"name", "ops"}, {"password", password}}.dump();
        auto r = call(port, "POST", "/console/api/login", body, c.headers);
        ASSERT_EQ(r.status, 200) << r.body;
        const auto cookie = r.headers["set-cookie"];
        EXPECT_EQ(cookie.find("; Secure") != std::string::npos, c.secure) << cookie;
        EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
        const auto csrf = r.json()["csrf"].get<std::string>();
        Headers h = c.headers;
        // A browser sends back only the name=value pair, so everything from the first semicolon
        // on, the attributes, is cut off.
        h.push_back({"Cookie", cookie.substr(0, cookie.find(';'))});
        h.push_back({"X-CSRF-Token", csrf});
        // Logging out needs both the cookie and the CSRF token from the login reply. The proxy
        // headers are sent again, because the cookie set here must follow the same rule for
        // Secure.
        auto out = call(port, "POST", "/console/api/logout", "{}", h);
        ASSERT_EQ(out.status, 200) << out.body;
        EXPECT_EQ(out.headers["set-cookie"].find("; Secure") != std::string::npos, c.secure);
    }
}

}  // namespace
}  // namespace kivo::server::test
