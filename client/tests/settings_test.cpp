// Connection settings: config file, server URL override and the production start rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "client/server/nakama_connection.hpp"
#include "client/server/settings.hpp"

namespace kivo::server {
namespace {

// The process id in the name keeps test runs in separate processes from writing to the same file.
// Within one process a repeated name is overwritten, which the loop over bad files relies on. The
// stream is a temporary, so the text is flushed and the file closed before the path is returned.
std::filesystem::path write_temp(const std::string& name, const std::string& text) {
    auto p = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".toml");
    std::ofstream(p) << text;
    return p;
}

TEST(Settings, DefaultsReachTheLocalServer) {
    ConnectionSettings s;
    Endpoint e = resolve_endpoint(s);
    EXPECT_EQ(e.base_url(), "http://127.0.0.1:7350");
    EXPECT_EQ(e.serverKey, "defaultkey");
    EXPECT_EQ(e.httpKey, "defaulthttpkey");
    // The sign-in values are not part of the endpoint, so they are read from the settings
    // themselves.
    EXPECT_EQ(s.signInOrigin, "localhost:8080");
    EXPECT_EQ(s.signInDomain, "kivo.local");
}

TEST(Settings, ProductionUsesItsHostHttpsPort443AndItsKeys) {
    ConnectionSettings s;
    s.isProd = true;
    s.hostProd = "game.kivo.example";
    s.serverKeyProd = "prodkey123456";
    s.httpKeyProd = "prodhttp";
    // Set on purpose: the expected address still ends in 443, which shows that production does not
    // take this port.
    s.port = 7350;
    Endpoint e = resolve_endpoint(s);
    EXPECT_EQ(e.base_url(), "https://game.kivo.example:443");
    EXPECT_EQ(e.serverKey, "prodkey123456");
    EXPECT_EQ(e.httpKey, "prodhttp");
}

// The file gives no httpKeyProd, so the HTTP key has to fall back to serverKeyProd.
TEST(Settings, ProductionHttpKeyIsTheProductionKey) {
    ConnectionSettings s;
    s.load_file(write_temp("kivo-prod", "[server]\nisProd = true\nhostProd = \"g.example\"\nserverKeyProd = \"prodkey123456\"\n"));
    Endpoint e = resolve_endpoint(s);
    EXPECT_EQ(e.serverKey, "prodkey123456");
    EXPECT_EQ(e.httpKey, "prodkey123456") << "never the development key, never empty";
}

// Reads the file in the source tree, so changing the server or wallet address there means changing
// this test.
TEST(Settings, TheShippedDefaultsFileLoads) {
    ConnectionSettings s;
    s.load_file(std::filesystem::path(KIVO_SOURCE_DIR) / "assets/client/kivo.toml");
    EXPECT_EQ(resolve_endpoint(s).base_url(), "http://127.0.0.1:7350");
    EXPECT_EQ(s.walletUrl, "http://127.0.0.1:7545");
}

TEST(Settings, ConfigFileValuesAndErrors) {
    ConnectionSettings s;
    s.load_file(write_temp("kivo-ok", R"(
[server]
url = "http://10.1.2.3:9000"
serverKey = "k2"
[signin]
domain = "play.kivo"
[wallet]
url = "http://127.0.0.1:9545"
)"));
    EXPECT_EQ(resolve_endpoint(s).base_url(), "http://10.1.2.3:9000");
    EXPECT_EQ(s.serverKey, "k2");
    EXPECT_EQ(s.signInDomain, "play.kivo");
    EXPECT_EQ(s.walletUrl, "http://127.0.0.1:9545");

    // A text to refuse, and a part of the message that has to name the reason.
    struct Bad {
        const char* text;
        const char* says;
    };
    // The port fails once by type and once by range (70000 is above 65535). A missing and an empty
    // serverKeyProd must give the same message, and the last text is broken TOML.
    for (const Bad& b : {Bad{"[server]\nport = \"x\"", "port"}, Bad{"[server]\nport = 70000", "port"},
                         Bad{"[server]\nscheme = \"ftp\"", "scheme"},
                         Bad{"[wallet]\nrelayProjectId = \"XYZ\"", "relayProjectId"},
                         Bad{"[server]\nisProd = true\nhostProd = \"g.example\"\nserverKeyProd = \"short\"", "serverKeyProd must be 13"},
                         Bad{"[server]\nisProd = true\nhostProd = \"g.example\"", "serverKeyProd is missing"},
                         Bad{"[server]\nisProd = true\nhostProd = \"g.example\"\nserverKeyProd = \"\"", "serverKeyProd is missing"},
                         Bad{"[server]\nisProd = true\nserverKeyProd = \"prodkey123456\"", "hostProd is missing"},
                         Bad{"[server\n", "config"}}) {
        SCOPED_TRACE(b.text);
        ConnectionSettings t;
        try {
            t.load_file(write_temp("kivo-bad", b.text));
            // This records a failure without throwing, so the catch below does not swallow it and
            // the remaining texts are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << e.what();
        }
    }
}

TEST(Settings, ServerUrlOverride) {
    struct Case {
        const char* url;
        const char* base;  // nullptr: rejected
    };
    // A URL without a port gets its scheme's own, 443 or 80, and a lone trailing slash is dropped.
    // A missing scheme, an empty host, a user name, a path, or port 0 or 99999 is refused.
    for (const Case& c : {Case{"http://127.0.0.1:17350", "http://127.0.0.1:17350"},
                          Case{"https://example.org", "https://example.org:443"},
                          Case{"http://localhost/", "http://localhost:80"}, Case{"127.0.0.1:7350", nullptr},
                          Case{"ftp://x:1", nullptr}, Case{"http://h:0", nullptr}, Case{"http://h:99999", nullptr},
                          Case{"http://h:12/path", nullptr}, Case{"http://:12", nullptr},
                          Case{"http://user@h:12", nullptr}}) {
        SCOPED_TRACE(c.url);
        ConnectionSettings s;
        if (c.base) {
            s.apply_server_url(c.url);
            EXPECT_EQ(resolve_endpoint(s).base_url(), c.base);
        } else {
            EXPECT_THROW(s.apply_server_url(c.url), std::invalid_argument);
        }
    }
}

TEST(Settings, SwitcherPayloadKeepsItsMemberOrder) {
    // The text is compared as a whole, so swapping the two members would fail. The extra
    // parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((Switcher{"TShirt", 0}.to_json()), R"({"Type":"TShirt","Direction":0})");
    EXPECT_EQ((Switcher{"Hat", -1}.to_json()), R"({"Type":"Hat","Direction":-1})");
}

}  // namespace
}  // namespace kivo::server
