// Two kivo-server instances on one database (PostgreSQL with KIVO_TEST_DB, else one SQLite
// file): a player's calls spread over both give exactly what one server gives.
#include <gtest/gtest.h>

#include <thread>

#include "backend/tests/testkit.hpp"

using namespace kivo::server;
using namespace kivo::server::test;
using json = nlohmann::json;

namespace {

// Member order matters: b's settings are filled from a.settings.db, so a must be built first. What
// the two servers share is that database, so agreement between them has to come through it.
struct Pair {
    TestServer a;
    TestServer b{[this](Settings& s) { s.db = a.settings.db; }};
    // Even indexes go to a and odd ones to b, so at(i) and at(i + 1) are different servers.
    const TestServer& at(std::size_t i) const { return i % 2 ? b : a; }
};

// The payload is JSON text inside the JSON reply, hence the second parse. A reply without a text
// payload throws and fails the test.
json payload_of(const Reply& r) { return json::parse(r.json()["payload"].get<std::string>()); }

// Purchases and strength changes touch the same player from many threads at once. A read and write
// not held together in the database would lose updates, and the exact totals below would not add
// up.
TEST(Cluster, ParallelCallsOfOnePlayerOverBothServersAreExact) {
    Pair p;
    auto player = sign_in(p.a);
    const auto coins = payload_of(rpc(p.b, "rpcGetSoftValuta", player.token, ""))["coins"].get<std::int64_t>();
    const auto lot = payload_of(rpc(p.a, "rpcGetFoodLot", player.token, "0"));
    const auto price = lot["Price"].get<std::int64_t>();
    // The sums below count soft coins, so the test means nothing if the lot is priced in another
    // currency.
    ASSERT_TRUE(lot["IsSoftPrice"].get<bool>());
    const std::int64_t strength = payload_of(rpc(p.a, "rpcGetKivoCharacteristics", player.token, ""))["Strength"];

    const int n = 100;
    // Both vectors get their full size before the threads start, and each thread writes its own
    // slot, so no lock is needed; the joins come before the results are read.
    std::vector<std::string> bought(n);
    std::vector<int> changed(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            auto r = rpc(p.at(i), "rpcBuyFood", player.token, "");
            // A failed call is stored as text such as "HTTP 500", which is neither "true" nor
            // "false", so it breaks the counts below instead of passing for a refusal.
            bought[i] = r.status == 200 ? r.json()["payload"].get<std::string>() : "HTTP " + std::to_string(r.status);
            changed[i] = rpc(p.at(i + 1), "rpcChangeStrength", player.token, "1").status;
        });
    for (auto& t : threads) t.join();

    // Whole purchases the balance covers. With 1000 coins and a price of 30, for example, 33 calls
    // succeed, 67 are refused and 10 coins remain. The min covers a balance that could pay for
    // more than n.
    const auto can_buy = coins / price;
    EXPECT_EQ(std::count(bought.begin(), bought.end(), "true"), std::min<std::int64_t>(can_buy, n));
    EXPECT_EQ(std::count(bought.begin(), bought.end(), "false"), n - std::min<std::int64_t>(can_buy, n));
    EXPECT_EQ(std::count(changed.begin(), changed.end(), 200), n);
    // Both servers are asked, since a stale copy in either one would show a wrong balance or
    // strength.
    for (const auto* s : {&p.a, &p.b}) {
        EXPECT_EQ(payload_of(rpc(*s, "rpcGetSoftValuta", player.token, ""))["coins"], coins - std::min<std::int64_t>(can_buy, n) * price);
        EXPECT_EQ(payload_of(rpc(*s, "rpcGetKivoCharacteristics", player.token, ""))["Strength"], strength + n);
    }
}

TEST(Cluster, ANonceFromOneServerSignsInAtTheOtherOnce) {
    Pair p;
    Wallet w;
    const auto nonce = get_nonce(p.a);
    const auto vars = eip1193_vars(w, "kivo.local", nonce, w.address);
    EXPECT_EQ(authenticate(p.b, w.address, vars).status, 200);
    // Using the nonce at b must also spend it at a, the server that issued it.
    EXPECT_EQ(authenticate(p.a, w.address, vars).status, 401);
    EXPECT_EQ(authenticate(p.b, w.address, vars).status, 401);
    // Many sign-ins racing on one nonce over both servers: exactly one wins.
    Wallet w2;
    const auto raced = get_nonce(p.b);
    // Signed once and shared, so all 16 threads send the same proof and the nonce alone decides
    // the winner.
    const auto vars2 = eip1193_vars(w2, "kivo.local", raced, w2.address);
    std::vector<int> status(16);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < status.size(); ++i)
        threads.emplace_back([&, i] { status[i] = authenticate(p.at(i), w2.address, vars2).status; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(status.begin(), status.end(), 200), 1);
    // The 15 losers must get a plain 401, not a server error from the collision. The cast keeps
    // the comparison signed, as std::count returns a signed number.
    EXPECT_EQ(std::count(status.begin(), status.end(), 401), static_cast<long>(status.size()) - 1);
}

TEST(Cluster, ALogOutAtOneServerEndsTheSignInAtTheOtherAtOnce) {
    Pair p;
    auto player = sign_in(p.a);
    // The other server has seen the session and its account, so its caches are warm.
    ASSERT_EQ(rpc(p.b, "rpcTest", player.token, "").status, 200);
    ASSERT_EQ(rpc(p.b, "rpcGetSoftValuta", player.token, "").status, 200);
    const auto out = call(p.a.port, "POST", "/v2/session/logout",
                          json{{"token", player.token}, {"refresh_token", player.refresh_token}}.dump(),
                          {{"Authorization", bearer(player.token)}});
    ASSERT_EQ(out.status, 200) << out.body;
    // The server that did not handle the log-out is checked first and without a wait, so a cached
    // session that outlived the log-out would be caught.
    for (const auto* s : {&p.b, &p.a}) {
        for (const char* id : {"rpcTest", "rpcGetSoftValuta", "rpcBuyFood"}) EXPECT_EQ(rpc(*s, id, player.token, "").status, 401) << id;
        // This request carries the server key rather than the session, so the 401 is about the
        // refresh token itself.
        EXPECT_EQ(call(s->port, "POST", "/v2/account/session/refresh", json{{"token", player.refresh_token}}.dump(),
                       {{"Authorization", basic(s->settings.server_key)}})
                      .status,
                  401);
        EXPECT_EQ(call(s->port, "GET", "/v2/account", "", {{"Authorization", bearer(player.token)}}).status, 401);
    }

    // A log-out naming no token ends every session of the player, at the other server too.
    auto phone = sign_in(p.a);
    // The same wallet signs in again at the other server, giving one account two live sessions.
    auto on_tablet = authenticate(p.b, phone.wallet.address,
                                  eip1193_vars(phone.wallet, "kivo.local", get_nonce(p.b), phone.wallet.address));
    ASSERT_EQ(on_tablet.status, 200) << on_tablet.body;
    const std::string tablet = on_tablet.json()["token"];
    auto stranger = sign_in(p.b);
    ASSERT_EQ(rpc(p.a, "rpcTest", phone.token, "").status, 200);  // server A has seen the account now
    // The empty body names no token, so the tablet's bearer token identifies the player, and the
    // phone's session, opened at the other server, must end with it.
    ASSERT_EQ(call(p.b.port, "POST", "/v2/session/logout", "", {{"Authorization", bearer(tablet)}}).status, 200);
    EXPECT_EQ(rpc(p.a, "rpcTest", phone.token, "").status, 401);
    EXPECT_EQ(rpc(p.b, "rpcTest", tablet, "").status, 401);
    EXPECT_EQ(rpc(p.a, "rpcTest", stranger.token, "").status, 200) << "another player's session goes on";
}

}  // namespace
