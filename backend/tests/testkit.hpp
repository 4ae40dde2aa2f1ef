#pragma once
// Test helpers: an in-process kivo-server on port 0 with a temporary database, a small blocking
// HTTP client, and wallet sign-in in both of the client's message shapes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/app.hpp"
#include "backend/game/registry.hpp"
#include "engine/eth/eth.hpp"

namespace kivo::server::test {

std::filesystem::path temp_dir(const std::string& tag);

// The database the server tests run on: a SQLite file in `dir`, or, with KIVO_TEST_DB set to a
// postgres:// URL, a fresh schema of that database (dropped with the object).
struct TestDatabase {
    explicit TestDatabase(const std::filesystem::path& dir);
    ~TestDatabase();
    std::string location;
    std::string schema;  // empty on SQLite
    std::string base_url;
};
bool testing_postgres();

struct TestServer {
    explicit TestServer(const std::function<void(Settings&)>& tweak = {});
    ~TestServer();
    std::filesystem::path dir;
    std::unique_ptr<TestDatabase> database;
    Settings settings;
    std::unique_ptr<App> app;
    std::uint16_t port = 0;
};

struct Reply {
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names
    nlohmann::json json() const { return nlohmann::json::parse(body); }
};

using Headers = std::vector<std::pair<std::string, std::string>>;
Reply call(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body = "",
           const Headers& headers = {});
// Sends bytes as they are and reads until the server closes (for malformed HTTP).
std::string call_raw(std::uint16_t port, const std::string& bytes);

std::string basic(const std::string& user);  // "Basic " + base64(user + ":")
std::string bearer(const std::string& token);

struct Wallet {
    engine::eth::PrivateKey key = engine::eth::PrivateKey::generate();
    std::string address = engine::eth::address_of(key);  // EIP-55
};

std::string get_nonce(const TestServer& s);
// The EIP-1193 route: fixed URI/statement/issued-at, address as the account id.
std::map<std::string, std::string> eip1193_vars(const Wallet& w, const std::string& domain, const std::string& nonce,
                                                const std::string& account_id);
// The pairing-URI route: the wallet builds the message with its EIP-55 address and an RFC 3339 time.
std::map<std::string, std::string> pairing_vars(const Wallet& w, const std::string& origin, const std::string& nonce);

Reply authenticate(const TestServer& s, const std::string& id, const std::map<std::string, std::string>& vars,
                   const std::string& query = "?create=true&");

struct Player {
    Wallet wallet;
    std::string token, refresh_token, user_id;
};
// Signs a new wallet in through the EIP-1193 route; fails the test on a non-200.
Player sign_in(const TestServer& s);

// Wrapped RPC with a session: the body is the JSON string of the payload.
Reply rpc(const TestServer& s, const std::string& id, const std::string& token, const std::string& payload);

// An area's RPCs called in process, without HTTP: its content files in a temporary folder, the
// areas registered from them, the test database (SQLite, or PostgreSQL with KIVO_TEST_DB)
// migrated, and call() answering the reply's JSON or {"error": code, "message": text}.
struct AreaHarness {
    using Files = std::vector<std::pair<std::string, std::string>>;  // {"pet.json", text}, ...
    using Register = std::function<void(Registry&, const Content&)>;
    AreaHarness(const std::string& tag, const Files& files, const Register& areas = {});
    ~AreaHarness();
    std::filesystem::path dir;
    std::unique_ptr<TestDatabase> database;
    std::shared_ptr<Content> content;
    Registry registry;
    std::unique_ptr<Store> store;
    Settings settings;

    // A player made directly in the store (its wallet: the given one, or a fresh address).
    std::string new_player(std::int64_t now_unix, std::string wallet = "");
    nlohmann::json call(const std::string& user, const std::string& id, const std::string& payload,
                        std::chrono::system_clock::time_point now);
    // The player's tickets as of Unix time `at`, read or set directly in the store.
    std::int64_t tickets(const std::string& user, std::int64_t at);
    void set_tickets(const std::string& user, std::int64_t n, std::int64_t at);
};

}  // namespace kivo::server::test
