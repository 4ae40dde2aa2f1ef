// The wallet proof in the custom-authentication vars: both of the client's message shapes
// verify, and each failed check is a 401 naming it, with nothing stored.
#include <gtest/gtest.h>

#include "backend/auth/jwt.hpp"
#include "backend/tests/testkit.hpp"

using namespace kivo::server;
using namespace kivo::server::test;
using Vars = std::map<std::string, std::string>;

namespace {
struct SignIn : ::testing::Test {
    TestServer s;
    std::int64_t accounts() {
        return s.app->store().with(Access::Read, [](Transaction& tx) { return tx.query_one("SELECT COUNT(*) FROM accounts")->integer(0); });
    }
    void expect_refused(const Reply& r, const std::string& reason) {
        EXPECT_EQ(r.status, 401) << r.body;
        const auto j = r.json();
        EXPECT_EQ(j["code"], 16);
        EXPECT_NE(j["message"].get<std::string>().find(reason), std::string::npos) << j["message"];
    }
};
}  // namespace

TEST_F(SignIn, BothRoutesVerify) {
    Wallet w;
    auto eip1193 = authenticate(s, w.address, eip1193_vars(w, "kivo.local", get_nonce(s), w.address));
    EXPECT_EQ(eip1193.status, 200) << eip1193.body;
    Wallet v;
    auto pairing = authenticate(s, v.address, pairing_vars(v, "localhost:8080", get_nonce(s)));
    EXPECT_EQ(pairing.status, 200) << pairing.body;
    // The EIP-1193 route signs the address the way the wallet reports it, here lower-case.
    Wallet u;
    std::string lower = u.address;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(authenticate(s, lower, eip1193_vars(u, "kivo.local", get_nonce(s), lower)).status, 200);
    EXPECT_EQ(accounts(), 3);
}

TEST_F(SignIn, EachFailedCheckIsNamedAndNothingIsStored) {
    Wallet w, other;
    struct Case {
        std::string name;
        std::function<std::pair<std::string, Vars>()> make;  // account id, vars
        std::string reason;
    } cases[] = {
        {"forged signature",
         [&] {
             auto v = eip1193_vars(w, "kivo.local", get_nonce(s), w.address);
             v["signature"] = eip1193_vars(other, "kivo.local", v["nonce"], w.address)["signature"];
             return std::pair{w.address, v};
         },
         "not made by the account id's wallet"},
        {"wrong account id", [&] { return std::pair{other.address, eip1193_vars(w, "kivo.local", get_nonce(s), w.address)}; },
         "not made by the account id's wallet"},
        {"message changed after signing",
         [&] {
             auto v = eip1193_vars(w, "kivo.local", get_nonce(s), w.address);
             v["statement"] = "Something else";
             return std::pair{w.address, v};
         },
         "not made by the account id's wallet"},
        {"garbage signature",
         [&] {
             auto v = eip1193_vars(w, "kivo.local", get_nonce(s), w.address);
             v["signature"] = "0x1234";
             return std::pair{w.address, v};
         },
         "signature is malformed"},
        {"unknown domain", [&] { return std::pair{w.address, eip1193_vars(w, "evil.example", get_nonce(s), w.address)}; },
         "domain \"evil.example\" is not a sign-in domain"},
        {"nonce never issued", [&] { return std::pair{w.address, eip1193_vars(w, "kivo.local", "NotIssuedByUs123456", w.address)}; },
         "nonce was not issued"},
        {"missing var",
         [&] {
             auto v = eip1193_vars(w, "kivo.local", get_nonce(s), w.address);
             v.erase("iat");
             return std::pair{w.address, v};
         },
         "\"iat\" var is missing"},
        {"no vars at all", [&] { return std::pair{w.address, Vars{}}; }, "\"aud\" var is missing"},
        {"account id not an address",
         [&] { return std::pair{std::string("player-one"), eip1193_vars(w, "kivo.local", get_nonce(s), "player-one")}; },
         "not a wallet address"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [id, vars] = c.make();
        expect_refused(authenticate(s, id, vars), c.reason);
    }
    EXPECT_EQ(accounts(), 0);
}

TEST_F(SignIn, NonceIsSpentWhateverTheOutcome) {
    Wallet w;
    const auto nonce = get_nonce(s);
    // Refused for its domain: the nonce is gone all the same.
    expect_refused(authenticate(s, w.address, eip1193_vars(w, "evil.example", nonce, w.address)), "domain");
    expect_refused(authenticate(s, w.address, eip1193_vars(w, "kivo.local", nonce, w.address)), "nonce was already used");
    // Refused by a Nakama field check (too short an id): spent too.
    const auto n2 = get_nonce(s);
    EXPECT_EQ(authenticate(s, "0x1", eip1193_vars(w, "kivo.local", n2, w.address)).status, 400);
    expect_refused(authenticate(s, w.address, eip1193_vars(w, "kivo.local", n2, w.address)), "nonce was already used");
    // Accepted once, refused on replay.
    const auto n3 = get_nonce(s);
    EXPECT_EQ(authenticate(s, w.address, eip1193_vars(w, "kivo.local", n3, w.address)).status, 200);
    expect_refused(authenticate(s, w.address, eip1193_vars(w, "kivo.local", n3, w.address)), "nonce was already used");
}

TEST_F(SignIn, ExpiredNonceIsRefused) {
    Wallet w;
    const auto nonce = get_nonce(s);
    s.app->store().with(Access::Write, [&](Transaction& tx) { tx.exec("UPDATE nonces SET expires_at = 1 WHERE nonce = ?", nonce); });
    expect_refused(authenticate(s, w.address, eip1193_vars(w, "kivo.local", nonce, w.address)), "nonce has expired");
    EXPECT_EQ(accounts(), 0);
}

TEST(SignInSettings, ConfiguredDomainsReplaceTheDefaults) {
    TestServer s([](Settings& st) { st.signin_domains = {"game.example"}; });
    Wallet w;
    EXPECT_EQ(authenticate(s, w.address, eip1193_vars(w, "kivo.local", get_nonce(s), w.address)).status, 401);
    EXPECT_EQ(authenticate(s, w.address, eip1193_vars(w, "GAME.example", get_nonce(s), w.address)).status, 200);
}
