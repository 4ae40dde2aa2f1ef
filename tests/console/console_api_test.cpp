// The operator console's API against a real server: operator sign-in and its cookie, CSRF,
// each action with its audit row, and bans and sign-outs reaching the game API at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "backend/console/console.hpp"
#include "backend/console/password.hpp"
#include "backend/console/standing.hpp"
#include "backend/store/accounts.hpp"
#include "backend/http/server.hpp"
#include "backend/tests/testkit.hpp"

namespace kivo::server::test {
namespace {

using nlohmann::json;
const std::string kPassword = "correct horse battery";

struct Console {
    std::unique_ptr<TestServer> server;
    std::uint16_t port = 0;
    std::string cookie, csrf;

    explicit Console(std::int64_t session_sec = 3600, const std::function<void(Settings&)>& tweak = {}) {
        static const std::string hash = console::hash_password(kPassword);
        server = std::make_unique<TestServer>([&](Settings& s) {
            s.console_port = 0;
            s.console_operators = {"ops:" + hash};
            s.console_assets = std::string(KIVO_SOURCE_DIR) + "/assets/console";
            s.console_session_sec = session_sec;
            if (tweak) tweak(s);
        });
        port = static_cast<std::uint16_t>(server->app->console_port());
    }
    Reply login(const std::string& password = kPassword) {
        auto r = call(port, "POST", "/console/api/login", json{{"name", "ops"}, {"password", password}}.dump());
        if (r.status == 200) {
            const auto& set = r.headers["set-cookie"];
            cookie = set.substr(0, set.find(';'));
            csrf = r.json()["csrf"];
        }
        return r;
    }
    Reply get(const std::string& path) { return call(port, "GET", "/console/api/" + path, "", {{"Cookie", cookie}}); }
    Reply post(const std::string& path, const json& body, bool with_csrf = true) {
        Headers h{{"Cookie", cookie}};
        if (with_csrf) h.emplace_back("X-CSRF-Token", csrf);
        return call(port, "POST", "/console/api/" + path, body.dump(), h);
    }
    Reply act(const Player& p, json body) {
        body["user_id"] = p.user_id;
        if (!body.contains("reason")) body["reason"] = "support ticket 42";
        return post("action", body);
    }
    json player(const Player& p) { return get("player?id=" + p.user_id).json(); }
};

TEST(ConsoleApi, OperatorSignInCookieAndCsrf) {
    Console c;
    EXPECT_EQ(c.login("wrong password").status, 401);
    auto ok = c.login();
    ASSERT_EQ(ok.status, 200) << ok.body;
    const auto& set = ok.headers["set-cookie"];
    for (const char* attr : {"HttpOnly", "SameSite=Strict", "Max-Age=3600", "Path=/console"})
        EXPECT_NE(set.find(attr), std::string::npos) << set;
    EXPECT_EQ(c.get("me").json()["operator"], "ops");
    EXPECT_EQ(call(c.port, "GET", "/console/api/status").status, 401);  // no cookie

    // State changes need the session's CSRF token; the wrong one is as good as none.
    auto p = sign_in(*c.server);
    json grant{{"user_id", p.user_id}, {"action", "grant"}, {"balance", "coins"}, {"amount", 5}, {"reason", "r"}};
    EXPECT_EQ(c.post("action", grant, false).status, 403);
    c.csrf = "x" + c.csrf;
    EXPECT_EQ(c.post("action", grant).status, 403);
    c.csrf.erase(0, 1);
    // A page of another site posting with the cookie is refused by its Origin.
    EXPECT_EQ(call(c.port, "POST", "/console/api/action", grant.dump(),
                   {{"Cookie", c.cookie}, {"X-CSRF-Token", c.csrf}, {"Origin", "http://evil.example"}})
                  .status,
              403);
    EXPECT_EQ(c.player(p)["pet"]["coins"], 100);

    ASSERT_EQ(c.post("logout", json::object()).status, 200);
    EXPECT_EQ(c.get("me").status, 401);  // the same cookie after sign-out
    EXPECT_EQ(c.post("action", grant).status, 401);

    // The pages themselves come from the same listener; the game port has no console.
    EXPECT_EQ(call(c.port, "GET", "/console/").status, 200);
    EXPECT_EQ(call(c.port, "GET", "/console/..%2fconsole.cpp").status, 404);
    EXPECT_EQ(call(c.server->port, "GET", "/console/api/me").status, 404);
}

TEST(ConsoleApi, SessionExpiresAndWrongPasswordsSlowDown) {
    Console c(1);
    ASSERT_EQ(c.login().status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(c.get("me").status, 401);

    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.login("guess " + std::to_string(i)).status, 401);
    auto held = c.login();  // even the right password waits now
    EXPECT_EQ(held.status, 429) << held.body;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(c.login().status, 200);
}

// curl as a page elsewhere, or a script on another loopback address, would send the request; the
// HTTP status it got (0 when curl could not connect).
int curl_status(const std::string& args) {
    const std::string cmd = "curl -s -o /dev/null -w '%{http_code}' --max-time 30 " + args;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[16] = {};
    const auto n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    return std::atoi(std::string(buf, n).c_str());
}

std::string login_args(std::uint16_t port, const std::string& password) {
    return "-X POST -H 'Content-Type: application/json' --data '" +
           json{{"name", "ops"}, {"password", password}}.dump() + "' http://127.0.0.1:" + std::to_string(port) +
           "/console/api/login";
}

// A page whose own name was rebound to 127.0.0.1 sends that name as Host (and Origin): the
// console answers only to its own names, so the page can neither read it nor sign in.
TEST(ConsoleApi, HostAndOriginMustNameTheConsole) {
    Console c;
    const auto port = std::to_string(c.port);
    const auto url = "http://127.0.0.1:" + port;
    struct Case {
        std::string headers, path;
        int status;
    };
    const Case cases[] = {
        {"-H 'Host: rebound.example:" + port + "'", "/console/", 403},
        {"-H 'Host: rebound.example:" + port + "'", "/console/api/me", 403},
        {"-H 'Host: 127.0.0.1.rebound.example'", "/console/", 403},
        {"-H 'Host: localhost:" + port + "' -H 'Origin: http://rebound.example:" + port + "'", "/console/api/me", 403},
        {"-H 'Origin: null'", "/console/api/me", 403},
        {"-H 'Host: localhost:" + port + "'", "/console/", 200},
        {"-H 'Host: LOCALHOST'", "/console/", 200},
        {"-H 'Host: [::1]:" + port + "'", "/console/", 200},
        {"", "/console/", 200},
        {"-H 'Host: localhost:" + port + "' -H 'Origin: http://localhost:" + port + "'", "/console/api/me", 401},
    };
    for (const auto& k : cases) EXPECT_EQ(curl_status(k.headers + " " + url + k.path), k.status) << k.headers << " " << k.path;
    // Signing in through a rebound name fails before the password is looked at.
    EXPECT_EQ(curl_status("-H 'Host: rebound.example:" + port + "' " + login_args(c.port, kPassword)), 403);
    EXPECT_EQ(curl_status(login_args(c.port, kPassword)), 200);

    // Names of its own replace the loopback ones; console_host stays one.
    Console named(3600, [](Settings& s) { s.console_names = {"ops.example.org"}; });
    const auto nport = std::to_string(named.port);
    EXPECT_EQ(curl_status("-H 'Host: ops.example.org' http://127.0.0.1:" + nport + "/console/"), 200);
    EXPECT_EQ(curl_status("-H 'Host: localhost:" + nport + "' http://127.0.0.1:" + nport + "/console/"), 403);
    EXPECT_EQ(curl_status("http://127.0.0.1:" + nport + "/console/"), 200);
}

// Wrong guesses from one address slow that address down, not the operator at another one.
TEST(ConsoleApi, AStrangersGuessesDoNotLockTheOperatorOut) {
    Console c;
    std::vector<int> stranger;
    for (int i = 0; i < 5; ++i)
        stranger.push_back(curl_status("--interface 127.0.0.2 " + login_args(c.port, "guess " + std::to_string(i))));
    EXPECT_EQ(stranger, (std::vector<int>{401, 401, 401, 429, 429}));
    EXPECT_EQ(curl_status("--interface 127.0.0.2 " + login_args(c.port, kPassword)), 429);  // still waiting
    EXPECT_EQ(c.login().status, 200);  // the operator, from 127.0.0.1, at once
}

// A request handed to the console directly, as one from `peer` would arrive.
int login_from(Console& c, const std::string& peer, const std::string& password) {
    http::Request req;
    req.method = "POST";
    req.target = "/console/api/login";
    req.host = "127.0.0.1";
    req.peer = peer;
    req.content_type = "application/json";
    req.body = json{{"name", "ops"}, {"password", password}}.dump();
    return c.server->app->console()->handle(req).status;
}

// An IPv6 guesser rotating through its /64 is still one address to the throttle.
TEST(ConsoleApi, GuessesFromOneIpv6PrefixCountTogether) {
    Console c;
    std::vector<int> got;
    for (int i = 1; i <= 4; ++i) got.push_back(login_from(c, "2001:db8:1:2::" + std::to_string(i), "guess"));
    EXPECT_EQ(got, (std::vector<int>{401, 401, 401, 429}));
    EXPECT_EQ(login_from(c, "2001:db8:1:3::1", kPassword), 200);
}

// The shipped development password signs in only from this machine; the peer below is a request
// handed to the console directly, as one from elsewhere would arrive.
TEST(ConsoleApi, DevelopmentPasswordOnlyFromLoopback) {
    static const std::string dev_hash = console::hash_password(console::kDevelopmentPassword);
    Console c(3600, [](Settings& s) { s.console_operators = {"ops:" + dev_hash}; });
    auto from = [&](const std::string& peer) { return login_from(c, peer, std::string(console::kDevelopmentPassword)); };
    const std::pair<const char*, int> cases[] = {
        {"127.0.0.1", 200}, {"127.3.4.5", 200}, {"::1", 200}, {"::ffff:127.0.0.1", 200},
        {"192.0.2.7", 403}, {"2001:db8::7", 403}, {"::ffff:192.0.2.7", 403},
    };
    for (const auto& [peer, status] : cases) EXPECT_EQ(from(peer), status) << peer;
    EXPECT_EQ(c.login(std::string(console::kDevelopmentPassword)).status, 200);  // over the socket, from loopback
}

TEST(ConsoleApi, RefusesToStartWithoutAUsableOperator) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{}, "no operator account"},
        {{"ops:plaintext-password"}, "not one kivo-server made"},
        {{"no name:" + console::hash_password("x")}, "an entry must be"},
    };
    for (const auto& [operators, needle] : cases) {
        try {
            TestServer s([&](Settings& st) {
                st.console_port = 0;
                st.console_operators = operators;
                st.console_assets = std::string(KIVO_SOURCE_DIR) + "/assets/console";
            });
            ADD_FAILURE() << "the console started; expected: " << needle;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(needle), std::string::npos) << e.what();
        }
    }
}

TEST(ConsoleApi, StatusAndSearch) {
    Console c;
    ASSERT_EQ(c.login().status, 200);
    auto p = sign_in(*c.server);
    ASSERT_EQ(rpc(*c.server, "rpcGetSoftValuta", p.token, "").status, 200);
    auto st = c.get("status").json();
    bool seen = false;
    for (const auto& r : st["rpcs"]) seen = seen || r["id"] == "rpcGetSoftValuta";
    EXPECT_TRUE(seen) << st.dump();
    EXPECT_TRUE(st["store"]["healthy"].get<bool>());

    auto account = c.player(p)["account"];
    const std::string wallet = account["wallet"], code = account["referral_code"];
    for (const std::string& q : {p.user_id, wallet, p.wallet.address, code, "https://kivo.local/invite/" + code,
                                 wallet.substr(0, 10)}) {
        auto r = c.get("search?q=" + q).json();
        ASSERT_EQ(r["players"].size(), 1u) << q;
        EXPECT_EQ(r["players"][0]["id"], p.user_id) << q;
    }
    EXPECT_TRUE(c.get("search?q=0xnobody").json()["players"].empty());
}

TEST(ConsoleApi, EachActionChangesStateAndLeavesItsAuditRow) {
    Console c;
    ASSERT_EQ(c.login().status, 200);
    auto p = sign_in(*c.server);
    struct Case {
        json body;
        std::function<void(const json& player)> check;
    };
    const Case cases[] = {
        {{{"action", "grant"}, {"balance", "coins"}, {"amount", 250}}, [](const json& x) { EXPECT_EQ(x["pet"]["coins"], 350); }},
        {{{"action", "take"}, {"balance", "gems"}, {"amount", 2}}, [](const json& x) { EXPECT_EQ(x["pet"]["gems"], 3); }},
        {{{"action", "grant"}, {"balance", "tickets"}, {"amount", 4}}, [](const json& x) { EXPECT_EQ(x["pet"]["tickets"], 7); }},
        {{{"action", "grant_item"}, {"item", "Apple"}, {"amount", 3}},
         [](const json& x) { EXPECT_EQ(x["food"], json::parse(R"([{"name":"Apple","portions":3}])")); }},
        {{{"action", "take_item"}, {"item", "Apple"}, {"amount", 1}}, [](const json& x) { EXPECT_EQ(x["food"][0]["portions"], 2); }},
        {{{"action", "grant_item"}, {"item", "Gloves1"}}, [](const json& x) { EXPECT_EQ(x["wardrobe"][0]["name"], "Gloves1"); }},
        {{{"action", "set_tutorial"}, {"step", "End"}}, [](const json& x) { EXPECT_EQ(x["tutorial"], "End"); }},
        {{{"action", "sign_out"}}, [](const json& x) { EXPECT_GT(x["standing"]["signed_out_at"], 0); }},
    };
    for (const auto& k : cases) {
        auto r = c.act(p, k.body);
        ASSERT_EQ(r.status, 200) << k.body.dump() << " " << r.body;
        const auto player = c.player(p);
        k.check(player);
        const auto& row = player["audit"][0];
        EXPECT_EQ(row["action"], k.body["action"]);
        EXPECT_EQ(row["operator"], "ops");
        EXPECT_EQ(row["reason"], "support ticket 42");
        EXPECT_EQ(row["id"], r.json()["id"]);
    }
    EXPECT_EQ(c.get("audit").json()["entries"].size(), std::size(cases));

    // Refusals change nothing and write no row.
    const json refused[] = {
        {{"action", "grant"}, {"balance", "coins"}, {"amount", 5}, {"reason", "  "}},
        {{"action", "grant"}, {"balance", "stars"}, {"amount", 5}},
        {{"action", "grant"}, {"balance", "coins"}, {"amount", 0}},
        {{"action", "grant"}, {"balance", "coins"}, {"amount", "5"}},
        {{"action", "take"}, {"balance", "coins"}, {"amount", 100000}},
        {{"action", "grant"}, {"balance", "tickets"}, {"amount", 1000}},
        {{"action", "grant_item"}, {"item", "Gloves1"}},
        {{"action", "grant_item"}, {"item", "Nothing"}, {"amount", 1}},
        {{"action", "take_item"}, {"item", "Apple"}, {"amount", 9}},
        {{"action", "reset_game"}, {"game", "memory"}},
        {{"action", "set_tutorial"}, {"step", "Later"}},
        {{"action", "unban"}},
        {{"action", "delete_audit"}},
    };
    for (const auto& body : refused) EXPECT_GE(c.act(p, body).status, 400) << body.dump();
    EXPECT_EQ(c.get("audit").json()["entries"].size(), std::size(cases));
    EXPECT_EQ(c.player(p)["pet"]["coins"], 350);
    EXPECT_EQ(c.act(Player{{}, "", "", "no-such-user"}, {{"action", "grant"}, {"balance", "coins"}, {"amount", 1}}).status, 404);
}

// Parallel actions on different players (PostgreSQL commits them at once): each row gets its own
// number from the database, and the log lists them by it.
TEST(ConsoleApi, AuditRowsAreNumberedInOrderUnderParallelActions) {
    Console c;
    ASSERT_EQ(c.login().status, 200);
    constexpr int kPlayers = 6, kEach = 10;
    std::vector<Player> players;
    for (int i = 0; i < kPlayers; ++i) players.push_back(sign_in(*c.server));
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (const auto& p : players)
        threads.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i)
                if (c.act(p, {{"action", "grant"}, {"balance", "coins"}, {"amount", 1}}).status != 200) ++failed;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    const auto entries = c.get("audit").json()["entries"];
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(kPlayers * kEach));
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i]["seq"], static_cast<std::int64_t>(entries.size() - i)) << i;  // newest first, no gap or twin
    // Each player's own rows keep that order too, and each player's coins show every grant.
    for (const auto& p : players) {
        const auto x = c.player(p);
        EXPECT_EQ(x["pet"]["coins"], 100 + kEach);
        for (std::size_t i = 1; i < x["audit"].size(); ++i) EXPECT_GT(x["audit"][i - 1]["seq"], x["audit"][i]["seq"]);
    }
}

// A database whose log was written before the numbers: its rows are numbered by their time, and
// the next action continues after them.
TEST(ConsoleApi, AuditRowsOfAnOlderDatabaseAreNumberedByTime) {
    const auto dir = temp_dir("audit-upgrade");
    {
        TestDatabase db(dir);
        auto store = open_store(db.location);
        auto steps = core_migrations();
        const auto console_steps = console_migrations();
        ASSERT_GE(console_steps.size(), 4u);
        steps.insert(steps.end(), console_steps.begin(), console_steps.begin() + 3);  // up to the log without numbers
        store->migrate(steps);
        store->transact(Access::Write, [](Transaction& tx) {
            for (const auto& [id, at] : std::vector<std::pair<std::string, std::int64_t>>{{"b", 5}, {"a", 5}, {"c", 3}})
                tx.exec("INSERT INTO console_audit (id, at_ms, operator, action, user_id, detail, reason) "
                        "VALUES (?, ?, 'ops', 'grant', 'u', '{}', 'r')",
                        id, at);
        });
        steps.push_back(console_steps[3]);
        store->migrate(steps);
        const auto rows = store->with(Access::Read, [](Transaction& tx) {
            std::vector<std::pair<std::string, std::int64_t>> out;
            for (const auto& r : tx.query("SELECT id, seq FROM console_audit ORDER BY seq")) out.emplace_back(r.text(0), r.integer(1));
            out.emplace_back("next", tx.query_one("SELECT last FROM console_audit_seq")->integer(0));
            return out;
        });
        EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::int64_t>>{{"c", 1}, {"a", 2}, {"b", 3}, {"next", 3}}));
    }
    std::filesystem::remove_all(dir);
}

// A username may spell another player's wallet address or referral code (both are public); the
// player the text names exactly comes first and is marked.
TEST(ConsoleApi, SearchShowsTheExactMatchFirst) {
    Console c;
    ASSERT_EQ(c.login().status, 200);
    auto owner = sign_in(*c.server), impostor = sign_in(*c.server);
    const auto account = c.player(owner)["account"];
    const std::string wallet = account["wallet"], code = account["referral_code"];
    for (const auto& [q, match] : std::vector<std::pair<std::string, std::string>>{{wallet, "wallet"}, {code, "referral_code"}}) {
        // Accounts made before usernames of that form were refused may still hold one.
        c.server->app->store().transact(Access::Write, [&, q = q](Transaction& tx) {
            tx.exec("UPDATE accounts SET username = ? WHERE id = ?", q, impostor.user_id);
        });
        auto r = c.get("search?q=" + q).json()["players"];
        ASSERT_EQ(r.size(), 2u) << q;
        EXPECT_EQ(r[0]["id"], owner.user_id) << q;
        EXPECT_EQ(r[0]["match"], match);
        EXPECT_TRUE(r[0]["exact"].get<bool>());
        EXPECT_EQ(r[1]["id"], impostor.user_id);
        EXPECT_EQ(r[1]["match"], "username");
        EXPECT_FALSE(r[1]["exact"].get<bool>());
    }
}

TEST(ConsoleApi, ResetStuckGames) {
    Console c;
    ASSERT_EQ(c.login().status, 200);
    auto p = sign_in(*c.server);
    ASSERT_EQ(rpc(*c.server, "startmemoryrpc", p.token, "").status, 200);
    ASSERT_EQ(rpc(*c.server, "rpcStartGame", p.token, "").status, 200);
    ASSERT_FALSE(c.player(p)["memory"].is_null());
    ASSERT_FALSE(c.player(p)["training"].is_null());
    for (const char* game : {"memory", "training"}) ASSERT_EQ(c.act(p, {{"action", "reset_game"}, {"game", game}}).status, 200);
    EXPECT_TRUE(c.player(p)["memory"].is_null());
    EXPECT_TRUE(c.player(p)["training"].is_null());
}

TEST(ConsoleApi, BanAndSignOutReachTheGameAtOnce) {
    Console c;
    ASSERT_EQ(c.login().status, 200);
    auto p = sign_in(*c.server);
    auto refresh = [&](const std::string& token) {
        return call(c.server->port, "POST", "/v2/account/session/refresh", json{{"token", token}}.dump(),
                    {{"Authorization", basic(c.server->settings.server_key)}});
    };

    ASSERT_EQ(c.act(p, {{"action", "ban"}, {"reason", "cheating"}}).status, 200);
    auto r = rpc(*c.server, "rpcGetSoftValuta", p.token, "");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json()["code"], 7);
    EXPECT_EQ(r.json()["message"], "User account banned.");
    EXPECT_EQ(refresh(p.refresh_token).status, 403);
    auto again = authenticate(*c.server, p.wallet.address,
                              eip1193_vars(p.wallet, "kivo.local", get_nonce(*c.server), p.wallet.address));
    EXPECT_EQ(again.status, 403) << again.body;
    EXPECT_EQ(again.json()["code"], 7);
    EXPECT_TRUE(c.player(p)["standing"]["banned"].get<bool>());

    // Unbanned, the old tokens stay dead (a ban signs out) and a new sign-in works.
    ASSERT_EQ(c.act(p, {{"action", "unban"}}).status, 200);
    EXPECT_EQ(rpc(*c.server, "rpcGetSoftValuta", p.token, "").status, 401);
    EXPECT_EQ(refresh(p.refresh_token).status, 401);
    auto back = authenticate(*c.server, p.wallet.address,
                             eip1193_vars(p.wallet, "kivo.local", get_nonce(*c.server), p.wallet.address));
    ASSERT_EQ(back.status, 200) << back.body;
    const std::string token = back.json()["token"], refresh_token = back.json()["refresh_token"];
    EXPECT_EQ(rpc(*c.server, "rpcGetSoftValuta", token, "").status, 200);
    EXPECT_EQ(refresh(refresh_token).status, 200);

    // Signed out everywhere: the session and its refresh token stop at once.
    ASSERT_EQ(c.act(p, {{"action", "sign_out"}}).status, 200);
    EXPECT_EQ(rpc(*c.server, "rpcGetSoftValuta", token, "").status, 401);
    EXPECT_EQ(refresh(refresh_token).status, 401);
    EXPECT_GE(c.player(p)["signins"].size(), 2u);
}

}  // namespace
}  // namespace kivo::server::test
