/*
 * Runs a whole server, or just the game areas, inside the test process on a throwaway database,
 * and talks HTTP to the server over plain blocking sockets. For a session, `sign_in` fetches a
 * nonce, signs a message holding it with a new wallet and exchanges the signature for tokens,
 * which later calls send as a bearer header. The area harness skips HTTP and sign-in: it loads
 * content files, registers areas, applies their migrations after the core ones and calls an RPC's
 * function directly in a store transaction. Both own a folder and a database, and take them down
 * in the reverse order of use.
 */
#include "backend/tests/testkit.hpp"

#include <atomic>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <random>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <gtest/gtest.h>

#include "backend/auth/signin.hpp"
#include "backend/game/areas.hpp"
#include "backend/game/pet.hpp"
#include "backend/store/accounts.hpp"
#include "backend/auth/crypto.hpp"
#include "backend/auth/jwt.hpp"

namespace kivo::server::test {

// The process id separates test binaries running side by side, and the counter separates calls
// within one. The first call with tag "store" in process 4242 gives `kivo-server-store-4242-0`.
std::filesystem::path temp_dir(const std::string& tag) {
    static std::atomic<int> seq{0};
    auto dir = std::filesystem::temp_directory_path() /
               ("kivo-server-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(seq++));
    // Process ids are reused, so an earlier run may have left a folder of this name with an old
    // database in it.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

bool testing_postgres() {
    const char* v = std::getenv("KIVO_TEST_DB");
    // The null check must come first, because a string_view can't be built from a null pointer.
    return v && std::string_view(v).starts_with("postgres");
}

TestDatabase::TestDatabase(const std::filesystem::path& dir) {
    if (!testing_postgres()) {
        location = (dir / "kivo.sqlite").string();
        // `schema` stays empty, which tells the destructor that there is nothing to drop.
        return;
    }
    static std::atomic<int> seq{0};
    base_url = std::getenv("KIVO_TEST_DB");
    // An unquoted SQL identifier can't start with a digit, hence the leading letter. In process
    // 4242 the first schema is `t4242_0`.
    schema = "t" + std::to_string(::getpid()) + "_" + std::to_string(seq++);
    StoreOptions o;
    o.connections = 1;
    // The store is a temporary, so its connection closes at the end of this statement.
    open_store(base_url, o)->with(Access::Write, [&](Transaction& tx) {
        // Clears a schema left by an earlier process with the same id. The name is concatenated
        // because identifiers can't be bound.
        tx.exec("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
        tx.exec("CREATE SCHEMA " + schema);
    });
    // `%3D` is an encoded equals sign, so each connection opened from this URL starts with
    // `search_path` set to the schema, and unqualified table names resolve there. The joining
    // character depends on whether the URL already has a query.
    location = base_url + (base_url.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema;
}

TestDatabase::~TestDatabase() {
    if (schema.empty()) return;
    // An exception leaving a destructor would end the process, so a failed drop is only reported
    // and the schema stays behind.
    try {
        StoreOptions o;
        o.connections = 1;
        open_store(base_url, o)->with(Access::Write, [&](Transaction& tx) { tx.exec("DROP SCHEMA " + schema + " CASCADE"); });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "testkit: could not drop schema %s: %s\n", schema.c_str(), e.what());
    }
}

TestServer::TestServer(const std::function<void(Settings&)>& tweak) {
    dir = temp_dir("api");
    database = std::make_unique<TestDatabase>(dir);
    // Port 0 lets the system pick a free port, so servers in parallel tests don't collide. The
    // real number is known only after `start`.
    settings.port = 0;
    settings.threads = 2;
    settings.db = database->location;
    settings.content = std::string(KIVO_SOURCE_DIR) + "/assets/server";
    settings.shutdown_grace_sec = 2;
    settings.allow_tuning = true;  // tests set the pet up through the tuning calls, as development does
    // Runs after the defaults, so a test can override them, and before the App is built from the
    // settings.
    if (tweak) tweak(settings);
    app = std::make_unique<App>(settings);
    app->start();
    port = app->port();
}

TestServer::~TestServer() {
    // The App goes first so that it no longer uses the database when the schema is dropped and the
    // files are removed.
    app.reset();
    database.reset();
    std::error_code ec;
    // The error_code form reports failure without throwing, as a destructor needs.
    std::filesystem::remove_all(dir, ec);
}

namespace {

// A blocking loopback connection; plain sockets keep Beast out of every test binary's build.
struct Socket {
    int fd = -1;
    explicit Socket(std::uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            // `close` may overwrite errno, so it is saved first. The descriptor is closed by hand
            // because a destructor doesn't run for an object whose constructor throws.
            const int e = errno;
            ::close(fd);
            throw std::system_error(e, std::generic_category(), "connect to 127.0.0.1:" + std::to_string(port));
        }
    }
    ~Socket() { ::close(fd); }
    // A copy would close the same descriptor twice.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    void send_all(std::string_view bytes) {
        while (!bytes.empty()) {
            // With MSG_NOSIGNAL, a peer that has hung up gives an error here instead of a SIGPIPE
            // that would kill the test binary.
            const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::system_error(errno, std::generic_category(), "send");
            // `send` may take only part of the data, so the loop goes on with the rest.
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Everything until the peer closes (or resets) the connection.
    std::string read_all() {
        std::string out;
        char buf[4096];
        for (;;) {
            const auto n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            // Zero is an orderly close and a negative value an error such as a reset. Either way,
            // what has arrived so far is returned, and the caller judges whether it is complete.
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
};

std::string lower(std::string s) {
    // `tolower` is undefined for negative values, which a plain char can hold, hence the cast.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

Reply call(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body,
           const Headers& headers) {
    // `read_all` stops only when the server closes, so the request asks for that. On a connection
    // kept alive it would block.
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
    // A POST without a body still states a length of 0, while a GET without one sends no such
    // header.
    if (!body.empty() || (method != "GET" && method != "HEAD")) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    Socket sock(port);
    sock.send_all(req);
    std::string_view in;
    // Kept in a named variable because `in`, `head` and `line` are all views into it.
    const std::string raw = sock.read_all();
    in = raw;
    // Interim replies (100 Continue) come before the real one.
    for (;;) {
        const auto end = in.find("\r\n\r\n");
        // The shortest usable start, "HTTP/1.1 200", has 12 characters: the status code is at
        // positions 9 to 11, so its first digit can be read at 9.
        if (!in.starts_with("HTTP/1.") || end == std::string_view::npos || in.size() < 12)
            throw std::runtime_error(method + " " + target + ": no HTTP reply (" + std::to_string(raw.size()) + " bytes)");
        if (in[9] != '1') break;
        // Skips the interim head and its blank line, 4 characters, and then looks at the next
        // reply.
        in.remove_prefix(end + 4);
    }
    Reply r;
    r.status = std::stoi(std::string(in.substr(9, 3)));
    const auto head_end = in.find("\r\n\r\n");
    std::string_view head = in.substr(0, head_end);
    head.remove_prefix(std::min(head.size(), head.find("\r\n") + 2));
    while (!head.empty()) {
        // The last header has no line end, as `head` stops before the blank line. `eol` is then
        // npos, and the rest is taken as one line.
        auto eol = head.find("\r\n");
        auto line = head.substr(0, eol);
        head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        auto value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        // A header that occurs twice keeps only its last value.
        r.headers[lower(std::string(line.substr(0, colon)))] = std::string(value);
    }
    r.body = std::string(in.substr(head_end + 4));
    // A body shorter than announced is an error and a longer one is trimmed. Without the header,
    // everything up to the close counts as the body.
    if (auto it = r.headers.find("content-length"); it != r.headers.end()) {
        const auto n = std::stoul(it->second);
        if (r.body.size() < n) throw std::runtime_error(method + " " + target + ": reply body cut short");
        r.body.resize(n);
    }
    return r;
}

std::string call_raw(std::uint16_t port, const std::string& bytes) {
    Socket sock(port);
    sock.send_all(bytes);
    return sock.read_all();
}

std::string basic(const std::string& user) { return "Basic " + base64_encode(user + ":"); }

std::string bearer(const std::string& token) { return "Bearer " + token; }

std::string get_nonce(const TestServer& s) {
    auto r = call(s.port, "POST", "/v2/rpc/getnonce?http_key=" + s.settings.http_key + "&unwrap=", "");
    // ASSERT macros work only in functions returning void, so this records the failure and still
    // returns the body.
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
}

std::map<std::string, std::string> eip1193_vars(const Wallet& w, const std::string& domain, const std::string& nonce,
                                                const std::string& account_id) {
    // The message itself isn't sent, only its parts and the signature. The values returned below
    // must therefore match the signed text exactly, and `account_id` must also be the id given to
    // `authenticate`.
    const auto msg = engine::eth::build_siwe_message(engine::eth::eip1193_siwe(domain, account_id, nonce));
    return {{"aud", std::string(engine::eth::kEip1193Uri)},
            {"domain", domain},
            {"statement", std::string(engine::eth::kEip1193Statement)},
            {"iat", std::string(engine::eth::kEip1193IssuedAt)},
            {"nonce", nonce},
            {"signature", engine::eth::sign_personal(w.key, msg)}};
}

std::map<std::string, std::string> pairing_vars(const Wallet& w, const std::string& origin, const std::string& nonce) {
    engine::eth::SiweMessage m;
    m.domain = origin;
    m.address = w.address;
    m.statement = "This is a text to client";
    m.uri = "https://" + origin + "/login";
    // The returned fields are read back from `m`, so they can't drift from what was signed.
    m.nonce = nonce;
    m.issued_at = "2026-12-23T03:30:00.000Z";
    return {{"aud", m.uri},         {"domain", m.domain}, {"statement", m.statement},
            {"iat", m.issued_at},   {"nonce", nonce},     {"signature", engine::eth::sign_personal(w.key, engine::eth::build_siwe_message(m))}};
}

Reply authenticate(const TestServer& s, const std::string& id, const std::map<std::string, std::string>& vars,
                   const std::string& query) {
    nlohmann::json body = {{"id", id}, {"vars", vars}};
    return call(s.port, "POST", "/v2/account/authenticate/custom" + query, body.dump(),
                {{"Authorization", basic(s.settings.server_key)}, {"Content-Type", "application/json"}});
}

Player sign_in(const TestServer& s) {
    Player p;
    auto r = authenticate(s, p.wallet.address, eip1193_vars(p.wallet, "kivo.local", get_nonce(s), p.wallet.address));
    EXPECT_EQ(r.status, 200) << r.body;
    // After a failed sign-in the player comes back with empty tokens, and the test is already
    // marked as failed.
    if (r.status == 200) {
        auto j = r.json();
        p.token = j["token"];
        p.refresh_token = j["refresh_token"];
        // The user id is taken from the verified token's claims, so this also checks that the
        // token is signed with the session key.
        p.user_id = verify_token(p.token, s.settings.session_key, 0).claims.uid;
    }
    return p;
}

Reply rpc(const TestServer& s, const std::string& id, const std::string& token, const std::string& payload) {
    // The payload is encoded a second time: `{"a":1}` travels as `"{\"a\":1}"`.
    return call(s.port, "POST", "/v2/rpc/" + id, nlohmann::json(payload).dump(), {{"Authorization", bearer(token)}});
}

}  // namespace kivo::server::test

namespace kivo::server::test {

AreaHarness::AreaHarness(const std::string& tag, const Files& files, const Register& areas) {
    dir = temp_dir(tag);
    // Each stream is a temporary that closes, and so flushes, before the folder is loaded.
    for (const auto& [name, text] : files) std::ofstream(dir / name) << text;
    content = Content::load(dir);
    if (areas) areas(registry, *content);
    else register_all_areas(registry, *content);
    database = std::make_unique<TestDatabase>(dir);
    store = open_store(database->location);
    // Core steps come first, so their tables exist when the areas' steps run.
    auto steps = core_migrations();
    for (const auto& m : registry.migrations()) steps.push_back(m);
    store->migrate(steps);
}

AreaHarness::~AreaHarness() {
    store.reset();  // before its schema goes
    database.reset();
    std::filesystem::remove_all(dir);
}

std::string AreaHarness::new_player(std::int64_t now_unix, std::string wallet) {
    static std::atomic<int> seq{0};
    if (wallet.empty()) {
        // Room for "0x", 40 hex digits and the closing null. The counter is shared by all
        // harnesses in the process, and the first address ends in 1.
        char w[43];
        std::snprintf(w, sizeof w, "0x%040x", ++seq);
        wallet = w;
    }
    return store->with(Access::Write, [&](Transaction& tx) { return create_account(tx, wallet, "", now_unix).id; });
}

nlohmann::json AreaHarness::call(const std::string& user, const std::string& id, const std::string& payload,
                                 std::chrono::system_clock::time_point now) {
    const Rpc* rpc = registry.find(lower_ascii(id));
    // An unknown id is a mistake in the test, so it throws and isn't answered as an error reply.
    if (!rpc) throw std::logic_error("no rpc " + id);
    const std::map<std::string, std::string> none;
    try {
        // The RPC's own declared access is used, so one declared as read that tries to write fails
        // here too.
        return store->with(rpc->options.access, [&](Transaction& tx) {
            RpcContext ctx{user, "player", tx, *content, settings, now, none, none};
            return nlohmann::json::parse(rpc->fn(ctx, payload));
        });
    } catch (const RpcError& e) {
        // The exception has already passed through `with`, so the RPC's writes are rolled back
        // before the error becomes JSON. Other exceptions reach the test.
        return nlohmann::json{{"error", e.code}, {"message", e.message}};
    }
}

std::int64_t AreaHarness::tickets(const std::string& user, std::int64_t at) {
    const auto pet = PetRules::from_content(*content);
    return store->with(Access::Read, [&](Transaction& tx) { return read_pet(tx, pet, user, at).tickets; });
}

void AreaHarness::set_tickets(const std::string& user, std::int64_t n, std::int64_t at) {
    const auto pet = PetRules::from_content(*content);
    store->with(Access::Write, [&](Transaction& tx) {
        // The balance is moved by the difference through the usual debit and credit: from 3 to 10
        // credits 7, and an equal amount does nothing. Reading and adjusting in one write
        // transaction keeps other writes from coming between them.
        const auto have = read_pet(tx, pet, user, at).tickets;
        if (have > n) debit(tx, pet, user, at, Balance::Tickets, have - n);
        if (have < n) credit(tx, pet, user, at, Balance::Tickets, n - have);
    });
}

}  // namespace kivo::server::test
