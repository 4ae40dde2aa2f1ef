/*
 * Checks how the server's settings are built up from defaults, a TOML file, environment variables
 * and command-line flags, with a later source overriding an earlier one. Environment variables
 * reach the code through a lookup function made from a map, so a test states exactly which ones
 * are set. Some tests run one loading step on a bare Settings object, while others go through
 * parse_command_line, which combines the sources and also refuses values that parse but are not
 * acceptable. A refusal is a SettingsError whose text must contain the offending key, flag or
 * file.
 */
#include <gtest/gtest.h>

#include <map>

#include "backend/config/settings.hpp"

using namespace kivo::server;

namespace {
// The lambda owns the map, so the returned char pointers stay valid as long as the lambda does. An
// unset name gives nullptr, as getenv does, which keeps it distinct from a name set to an empty
// string.
auto env_of(std::map<std::string, std::string> m) {
    return [m = std::move(m)](const char* n) -> const char* {
        auto it = m.find(n);
        return it == m.end() ? nullptr : it->second.c_str();
    };
}
// Puts a program name in front because the parser takes argv as main receives it, with the first
// real argument at index 1.
CommandLine parse(std::vector<const char*> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), "kivo-server");
    return parse_command_line(static_cast<int>(args.size()), args.data(), env_of(std::move(env)));
}
}  // namespace

TEST(Settings, DefaultsServeMakeRun) {
    const auto s = parse({}).settings;
    EXPECT_EQ(s.port, 7350);
    EXPECT_EQ(s.db, "var/kivo.sqlite");
    EXPECT_EQ(s.content, "assets/server");
    EXPECT_EQ(s.server_key, "defaultkey");
    EXPECT_EQ(s.http_key, "defaulthttpkey");
    EXPECT_EQ(s.signin_domains, (std::vector<std::string>{"kivo.local", "localhost:8080"}));
    EXPECT_EQ(s.body_limit, 262144u);
    EXPECT_EQ(s.default_secrets().size(), 4u);
    EXPECT_FALSE(s.allow_tuning) << "production runs without the tuning panel";
}

TEST(Settings, FileThenEnvironmentThenFlags) {
    Settings s;
    apply_toml(s, R"(
port = 9000
host = "0.0.0.0"
server_key = "from-file"
signin_domains = ["a.example", "b.example:8080"]
nonce_ttl_sec = 5
)", "test.toml");
    EXPECT_EQ(s.port, 9000);
    EXPECT_EQ(s.host, "0.0.0.0");
    EXPECT_EQ(s.nonce_ttl_sec, 5);
    EXPECT_EQ(s.signin_domains.size(), 2u);
    // A list from the environment replaces the file's list instead of extending it, and the space
    // after the comma is not part of the second domain.
    apply_env(s, env_of({{"KIVO_PORT", "9100"}, {"KIVO_SIGNIN_DOMAINS", "x.example, y.example"}}));
    EXPECT_EQ(s.port, 9100);
    EXPECT_EQ(s.signin_domains, (std::vector<std::string>{"x.example", "y.example"}));
    // No variable was given for this key, so the file's value has to survive the environment step.
    EXPECT_EQ(s.server_key, "from-file");

    // Covers both flag spellings, "--port 0" and "--db=...". Port 0 must beat the 9100 from the
    // environment, so zero counts as a given value and not as an absent one.
    const auto cl = parse({"--port", "0", "--db=/tmp/x.sqlite", "--log-level", "debug"}, {{"KIVO_PORT", "9100"}, {"KIVO_HTTP_KEY", "hk"}});
    EXPECT_EQ(cl.settings.port, 0);
    EXPECT_EQ(cl.settings.db, "/tmp/x.sqlite");
    EXPECT_EQ(cl.settings.log_level, "debug");
    EXPECT_EQ(cl.settings.http_key, "hk");
}

TEST(Settings, BadInputIsRefusedWithTheKeyNamed) {
    struct Case {
        std::function<void()> run;
        const char* needle;
    } cases[] = {
        {[] { Settings s; apply_toml(s, "prot = 1", "f.toml"); }, "prot"},
        {[] { Settings s; apply_toml(s, "port = \"x\"", "f.toml"); }, "port"},
        {[] { Settings s; apply_toml(s, "port = [", "f.toml"); }, "f.toml"},
        {[] { Settings s; apply_env(s, env_of({{"KIVO_PORT", "12x"}})); }, "KIVO_PORT"},
        {[] { parse({"--port", "70000"}); }, "port"},
        {[] { parse({"--bogus"}); }, "--bogus"},
        {[] { parse({"--port"}); }, "--port"},
        {[] { parse({"--log-level", "loud"}); }, "log_level"},
        {[] { parse({"--config", "/nonexistent/kivo.toml"}); }, "/nonexistent/kivo.toml"},
        {[] { parse({}, {{"KIVO_REFRESH_KEY", "defaultencryptionkey"}}); }, "refresh_key"},
        {[] { Settings s; apply_toml(s, "allow_tuning = \"yes\"", "f.toml"); }, "allow_tuning"},
        {[] { Settings s; apply_env(s, env_of({{"KIVO_ALLOW_TUNING", "on"}})); }, "KIVO_ALLOW_TUNING"},
        {[] { parse({"--port", "7400"}, {{"KIVO_CONSOLE_PORT", "7400"}}); }, "console_port"},
        {[] { parse({}, {{"KIVO_CONSOLE_SESSION_SEC", "0"}}); }, "console_session_sec"},
        {[] { parse({}, {{"KIVO_TRUSTED_PROXIES", "10.0.0.5, haproxy.local"}}); }, "trusted_proxies"},
        {[] { parse({}, {{"KIVO_TRUSTED_PROXIES", "2001:DB8::1"}}); }, "trusted_proxies"},  // not in its usual form
        {[] { parse({}, {{"KIVO_MAX_NONCES_PER_ADDRESS", "0"}}); }, "max_nonces_per_address"},
        {[] { parse({}, {{"KIVO_CONSOLE_NAMES", "http://ops.example"}}); }, "console_names"},
        {[] { parse({}, {{"KIVO_CONSOLE_NAMES", "ops.example:7352"}}); }, "console_names"},
        {[] { parse({}, {{"KIVO_CONSOLE_FAILURES_PER_MIN", "0"}}); }, "console_failures_per_min"},
    };
    for (const auto& c : cases) {
        // Only SettingsError is caught, so another exception type fails the test. ADD_FAILURE
        // records an accepted input and lets the remaining cases run.
        try {
            c.run();
            ADD_FAILURE() << "accepted; expected an error naming " << c.needle;
        } catch (const SettingsError& e) {
            EXPECT_NE(std::string(e.what()).find(c.needle), std::string::npos) << e.what();
        }
    }
}

TEST(Settings, ShippedExampleConfigParses) {
    std::vector<const char*> args = {"--config", KIVO_SOURCE_DIR "/config/kivo-server.toml"};
    const auto s = parse(args).settings;
    EXPECT_EQ(s.port, 7350);
    EXPECT_TRUE(s.allow_tuning) << "the shipped development settings turn the tuning panel on";
    // The same file with one variable added: the environment switches off what the file switched
    // on.
    EXPECT_FALSE(parse(args, {{"KIVO_ALLOW_TUNING", "false"}}).settings.allow_tuning);
}
