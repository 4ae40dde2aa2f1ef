// The operator console's API against a real server: operator sign-in and its cookie, CSRF,
// each action with its audit row, and bans and sign-outs reaching the game API at once.
#include <gtest/gtest.h>

#include <thread>

#include "backend/console/password.hpp"
#include "backend/tests/testkit.hpp"

namespace kivo::server::test {
namespace {

using nlohmann::json;
const std::string kPassword = "correct horse battery";

struct Console {
    std::unique_ptr<TestServer> server;
    std::uint16_t port = 0;
    std::string cookie, csrf;

    explicit Console(std::int64_t session_sec = 3600) {
        static const std::string hash = console::hash_password(kPassword);
        server = std::make_unique<TestServer>([&](Settings& s) {
            s.console_port = 0;
            s.console_operators = {"ops:" + hash};
            s.console_assets = std::string(KIVO_SOURCE_DIR) + "/assets/console";
            s.console_session_sec = session_sec;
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
