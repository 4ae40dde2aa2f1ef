// Referral credit that cannot be farmed: a new account, once, not back and forth, and a daily cap
// per link (assets/server/referral.json); usernames that read like a wallet or a code are refused.
#include <gtest/gtest.h>

#include "backend/game/areas.hpp"
#include "backend/game/referral.hpp"
#include "backend/store/accounts.hpp"
#include "backend/tests/testkit.hpp"

namespace kivo::server::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::system_clock;
// Unix seconds. Accounts and calls are placed at small offsets from it, so each rule can be met or
// missed by a known margin.
constexpr std::int64_t T = 1'700'000'000;

// Drives the referral area with its own rules: one hour in which a new account can be credited,
// one day against mutual referral, and five credits a day per link. Accounts are made at chosen
// times, and add() then enters a link at another chosen time.
struct Referrals : AreaHarness {
    Referrals()
        : AreaHarness("referral", {{"referral.json", R"({"credit_window_sec": 3600, "mutual_window_sec": 86400, "daily_cap": 5})"}},
                      [](Registry& r, const Content& c) { register_referral_area(r, c); }) {}
    std::string link_of(const std::string& user) {
        // The account is dereferenced without a check, so the user must have been created by
        // new_player first.
        return "https://kivo.local/invite/" +
               store->with(Access::Read, [&](Transaction& tx) { return find_account(tx, user)->referral_code; });
    }
    // The reply's reason, or "credited".
    std::string add(const std::string& user, const std::string& link, std::int64_t at) {
        const auto r = call(user, "rpcAddReferal", link, Clock::from_time_t(at));
        // If the reply has neither a credit nor a reason, as with an error, the whole reply is
        // returned, so a failed comparison prints what came back.
        return r.value("credited", false) ? "credited" : r.value("reason", r.dump());
    }
    std::int64_t count(const std::string& user) {
        return store->with(Access::Read, [&](Transaction& tx) { return referral_count(tx, user); });
    }
};

TEST(Referral, OnlyNewAccountsOnceNeverBackAndForth) {
    Referrals h;
    const auto owner = h.new_player(T);
    const auto link = h.link_of(owner);
    // fresh and late join ten seconds after the owner and so may use the link, while old joined
    // 100 seconds before the owner.
    const auto fresh = h.new_player(T + 10), late = h.new_player(T + 10), old = h.new_player(T - 100);
    const auto a = h.new_player(T + 50), b = h.new_player(T + 50);  // made in the same second
    // One link entered by one user at one time, with the reason expected back.
    struct Case {
        std::string user, link;
        std::int64_t at;
        const char* want;
    };
    // The order matters. fresh is credited first, so it is then refused for the same link and for
    // any other. a is credited through b before b tries the link of a. late is one second past its
    // hour, as it joined at T + 10; its later row lies inside that hour, so only the unknown code
    // can be the reason there.
    const Case cases[] = {
        {fresh, link, T + 20, "credited"},
        {fresh, link, T + 21, "already referred"},
        {fresh, h.link_of(a), T + 22, "already referred"},
        {owner, link, T + 23, "own link"},
        {old, link, T + 30, "joined before the link"},   // an account older than the link
        {late, link, T + 10 + 3601, "too late"},          // entered long after it was made
        {a, h.link_of(b), T + 60, "credited"},
        {b, h.link_of(a), T + 61, "mutual"},
        {late, "https://kivo.local/invite/nosuchcode", T + 62, "unknown link"},
    };
    for (const auto& c : cases) EXPECT_EQ(h.add(c.user, c.link, c.at), c.want) << c.user << " " << c.link;
    // One credit each for owner and b, from fresh and a. a has none, because the attempt by b in
    // the other direction was refused.
    EXPECT_EQ(h.count(owner), 1);
    EXPECT_EQ(h.count(a), 0);
    EXPECT_EQ(h.count(b), 1);
}

TEST(Referral, DailyCapPerLinkSlides) {
    Referrals h;
    const auto owner = h.new_player(T);
    const auto link = h.link_of(owner);
    std::vector<std::string> got;
    // Eight different new accounts enter one link at the same moment. None has been referred
    // before, so only the cap of 5 can refuse the last three.
    for (int i = 0; i < 8; ++i) got.push_back(h.add(h.new_player(T + 100), link, T + 100));  // a burst of fresh wallets
    EXPECT_EQ(got, (std::vector<std::string>{"credited", "credited", "credited", "credited", "credited", "daily cap",
                                             "daily cap", "daily cap"}));
    EXPECT_EQ(h.count(owner), 5);
    // The burst was at T + 100, so this call comes 86401 seconds later, just after those credits
    // have left the window. The account is one second old and well inside its own hour.
    EXPECT_EQ(h.add(h.new_player(T + 86400 + 100), link, T + 86400 + 101), "credited");  // a day later
}

TEST(Referral, RulesComeFromContent) {
    // Each text goes with a part of the message it must cause: a cap below 1, a number given as a
    // string, a root that is not an object, and a misspelled key. The message has to name the key,
    // so the wrong entry can be found from the error alone.
    const std::pair<const char*, const char*> bad[] = {
        {R"({"daily_cap": 0})", "daily_cap"},
        {R"({"credit_window_sec": "1h"})", "credit_window_sec"},
        {R"([])", "must be an object"},
        {R"({"daily_capp": 5})", "unknown key \"daily_capp\""},
    };
    for (const auto& [text, needle] : bad) {
        try {
            // The harness registers the area while it is being built, so the rules are read and
            // refused right here.
            AreaHarness h("referral-bad", {{"referral.json", text}}, [](Registry& r, const Content& c) { register_referral_area(r, c); });
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(needle), std::string::npos) << e.what();
        }
    }
}

TEST(Referral, UsernamesThatReadLikeAWalletOrACode) {
    // Reserved names are 0x followed by hex digits in any case, the 40 hex digits of an address
    // without its prefix, and 20 letters and digits in the form of a code. The others miss by
    // little: 0x with nothing after it or with letters that are not hex, 19 or 21 characters, and
    // 20 characters with underscores.
    const std::pair<std::string, bool> cases[] = {
        {"0x52908400098527886E0F7030069857D2E4169EE7", true}, {"0xabc", true}, {"0XABC", true},
        {"52908400098527886e0f7030069857d2e4169ee7", true},   {"Ab3dEf9hIj0kLmN2pQr7", true},  // a code's form
        {"0x", false}, {"0xkivo", false}, {"kivoplayer", false}, {"Ab3dEf9hIj0kLmN2pQr", false},
        {"Ab3dEf9hIj0kLmN2pQr78", false}, {"a_player_of_20_chars", false},
    };
    for (const auto& [name, reserved] : cases) EXPECT_EQ(username_looks_reserved(name), reserved) << name;

    TestServer s;
    Wallet w;
    auto refused = authenticate(s, w.address, eip1193_vars(w, "kivo.local", get_nonce(s), w.address),
                                "?create=true&username=0xfeedface&");
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.json()["code"], 3);
    // Without the 0x, the same digits are an ordinary name. The same wallet signs a new nonce
    // here, so the refused attempt must not have stopped it from registering.
    auto ok = authenticate(s, w.address, eip1193_vars(w, "kivo.local", get_nonce(s), w.address), "?create=true&username=feedface&");
    EXPECT_EQ(ok.status, 200) << ok.body;
}

}  // namespace
}  // namespace kivo::server::test
