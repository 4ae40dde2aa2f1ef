// The sign-in RPCs: rpcTest, rpcGetNft, rpcChangeClothInCloset ("TShirt"), rpcAddReferal,
// rpcCheckReferalLink.
#include <gtest/gtest.h>

#include <fstream>

#include "backend/auth/jwt.hpp"
#include "backend/auth/signin.hpp"
#include "backend/game/nft.hpp"
#include "backend/game/referral.hpp"
#include "backend/store/accounts.hpp"
#include "backend/tests/testkit.hpp"

using namespace kivo::server;
using namespace kivo::server::test;
using nlohmann::json;

namespace {
// The one listed wallet holds a and then b, and that order decides which is worn first. There is
// no default holding, so other wallets own nothing. The wallet that holder() builds must have
// exactly this address.
const char* kNfts = R"({
  "tokens": [
    {"id": "a", "name": "A", "image": "i", "power": "1", "scan_url": "u",
     "attributes": [{"power": "1", "value": "Cosmo", "trait_type": "body"}]},
    {"id": "b", "name": "B", "image": "i", "power": "2", "scan_url": "u", "attributes": []}
  ],
  "holders": {"0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266": ["a", "b"]}
})";

// Starts a full server on a content folder of its own and calls it over HTTP. Members are built in
// the order they are declared, so content must stay above s, whose settings read the path.
struct Rpcs : ::testing::Test {
    std::filesystem::path content = [] {
        auto d = temp_dir("content");
        std::ofstream(d / "nfts.json") << kNfts;
        return d;
    }();
    TestServer s{[this](Settings& st) {
        st.content = content.string();
        st.account_check_sec = 0;  // a deleted account's token is refused at its next call
    }};
    ~Rpcs() override { std::filesystem::remove_all(content); }

    // Signs in with a fixed key, because a random wallet would not be listed in kNfts. Only the
    // wallet and the token are filled in; a test that needs user_id has to take it from the token.
    Player holder() {
        Player p;
        p.wallet.key = engine::eth::PrivateKey::from_hex("ac034d73c4336f31b131912e0cae383cb29339e0898d84b14b75a5d3b34f9cc7");
        p.wallet.address = engine::eth::address_of(p.wallet.key);
        auto r = authenticate(s, p.wallet.address, eip1193_vars(p.wallet, "kivo.local", get_nonce(s), p.wallet.address));
        p.token = r.json()["token"];
        return p;
    }
    // Expects success and unwraps the result, which arrives as JSON text inside a string. A
    // refusal shows up here as a failed status with the body printed.
    json payload(const Reply& r) {
        EXPECT_EQ(r.status, 200) << r.body;
        return json::parse(r.json()["payload"].get<std::string>());
    }
    // The account is looked up by the lower-case address, so the player must have signed in
    // before.
    std::string link_of(const Player& p) {
        return s.app->store().with(Access::Read, [&](Transaction& tx) {
            return referral_link(s.settings, *find_account_by_wallet(tx, lower_ascii(p.wallet.address)));
        });
    }
};
}  // namespace

TEST_F(Rpcs, RpcTestAnswersAnEmptyObject) {
    auto p = sign_in(s);
    EXPECT_EQ(payload(rpc(s, "rpcTest", p.token, "")), json::object());
}

TEST_F(Rpcs, GetNftListsTheWalletsTokens) {
    auto h = holder();
    auto list = payload(rpc(s, "rpcGetNft", h.token, ""));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], "a");
    EXPECT_EQ(list[0]["attributes"][0]["trait_type"], "body");
    // A wallet that holds nothing gets an empty list, not null and not an error.
    EXPECT_EQ(payload(rpc(s, "rpcGetNft", sign_in(s).token, "")), json::array());
}

TEST_F(Rpcs, TShirtWearsTheFirstHeldNftAndStepsThroughThem) {
    auto h = holder();
    // Direction 0 asks for the current look, while 1 and -1 step forward and back. The choice is
    // kept between calls, so each check below depends on the one before it.
    auto tshirt = [&](int d) {
        return payload(rpc(s, "rpcChangeClothInCloset", h.token, json{{"Type", "TShirt"}, {"Direction", d}}.dump()));
    };
    EXPECT_EQ(tshirt(0)["id"], "a");
    EXPECT_EQ(tshirt(0)["id"], "a");
    EXPECT_EQ(tshirt(1)["id"], "b");
    EXPECT_EQ(tshirt(0)["id"], "b");  // remembered
    EXPECT_EQ(tshirt(1)["id"], "a");  // wraps
    // With two tokens both ends wrap: stepping forward from b gave a, and stepping back from a
    // gives b.
    EXPECT_EQ(tshirt(-1)["id"], "b");
    // No NFT: null.
    auto p = sign_in(s);
    // The raw body is compared to pin the form: the payload is the text null inside a string, not
    // a JSON null and not a missing field.
    EXPECT_EQ(rpc(s, "rpcChangeClothInCloset", p.token, R"({"Type":"TShirt","Direction":0})").body, R"({"payload":"null"})");
}

TEST_F(Rpcs, ClosetRefusesBadSwitchers) {
    auto p = sign_in(s);
    // The first rows are an empty payload, a wrong root, a missing Direction, a step past 1, a
    // number given as a string and an unknown Type. In the last row the switcher itself is valid,
    // and only the 100 nested arrays beside it get it refused.
    struct Case {
        std::string payload;
        int status;
    } cases[] = {
        {"", 400}, {"[]", 400}, {R"({"Type":"TShirt"})", 400}, {R"({"Type":"TShirt","Direction":2})", 400},
        {R"({"Type":"TShirt","Direction":"0"})", 400}, {R"({"Type":"Socks","Direction":0})", 400},
        // Past 64 bits, or wrapping to -1 as unsigned: out of range, not a step back.
        {R"({"Type":"TShirt","Direction":18446744073709551615})", 400},
        {R"({"Type":"TShirt","Direction":99999999999999999999999})", 400},
        {R"({"Type":"TShirt","Direction":-9223372036854775809})", 400},
        {R"({"Type":"TShirt","Direction":0.5})", 400},
        {R"({"Type":"TShirt","Direction":0,"x":)" + std::string(100, '[') + std::string(100, ']') + "}", 400},
    };
    for (const auto& c : cases) {
        auto r = rpc(s, "rpcChangeClothInCloset", p.token, c.payload);
        EXPECT_EQ(r.status, c.status) << c.payload << " " << r.body;
        // The status alone is not enough: every refusal must also carry code 3 and an error field
        // in the body.
        EXPECT_EQ(r.json()["code"], 3) << r.body;
        EXPECT_TRUE(r.json().contains("error"));
    }
}

TEST_F(Rpcs, ReferralIsCreditedOncePerInvitedPlayerAndNeverToOneself) {
    auto a = sign_in(s), b = sign_in(s), c = sign_in(s);
    const auto link_a = link_of(a), link_c = link_of(c);
    EXPECT_TRUE(link_a.starts_with(s.settings.referral_base_url));
    // Each answer goes through payload(), so a link that earns nothing is still a normal reply
    // with status 200 and credited set to false.
    auto add = [&](const Player& p, const std::string& text) { return payload(rpc(s, "rpcAddReferal", p.token, text)); };
    EXPECT_EQ(add(b, "")["credited"], false);
    // Spaces and a line break around a pasted link are ignored.
    EXPECT_EQ(add(b, "  " + link_a + "\n")["credited"], true);
    // b has now been referred for good, so neither the same link nor the one from c can count for
    // it again.
    EXPECT_EQ(add(b, link_a)["credited"], false);
    EXPECT_EQ(add(b, link_c)["credited"], false);
    EXPECT_EQ(add(a, link_a)["reason"], "own link");
    EXPECT_EQ(add(c, "https://kivo.local/invite/NoSuchCode")["reason"], "unknown link");
    // The quote and the SQL in this text must be handled as an unknown code and nothing more. The
    // count read next still finds the table with its one row.
    EXPECT_EQ(add(c, "'; DROP TABLE referrals; --")["credited"], false);
    EXPECT_EQ(s.app->store().with(Access::Read, [&](Transaction& tx) { return referral_count(tx, a.user_id); }), 1);
}

TEST_F(Rpcs, CheckReferalLinkTakesAFormEncodedBody) {
    auto a = sign_in(s);
    const auto link = link_of(a);
    auto check = [&](const std::string& body) {
        // This call is authorised by the server's http_key and not by a player's token. With
        // unwrap the body and the reply are plain text, so the answer is a bare true or false.
        auto r = call(s.port, "POST", "/v2/rpc/rpcCheckReferalLink?http_key=" + s.settings.http_key + "&unwrap=", body,
                      {{"Content-Type", "application/x-www-form-urlencoded"}});
        EXPECT_EQ(r.status, 200) << r.body;
        return r.body;
    };
    std::string encoded;
    // Percent-encodes everything except letters and digits, so a colon becomes %3A and a slash
    // %2F.
    for (char ch : link) {
        // isalnum is undefined for negative values, which a plain char may hold, hence the cast.
        if (std::isalnum(static_cast<unsigned char>(ch))) encoded += ch;
        else {
            // Room for the percent sign, two hex digits and the closing zero.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(ch));
            encoded += buf;
        }
    }
    EXPECT_EQ(check(encoded), "true");
    // The link works unencoded too, as it contains nothing that decoding would change.
    EXPECT_EQ(check(link), "true");
    EXPECT_EQ(check(""), "false");
    EXPECT_EQ(check("https%3A%2F%2Fkivo.local%2Finvite%2FNoSuchCode"), "false");
    // %zz is not a valid escape. It is answered with false like any unknown link, and the status
    // stays 200.
    EXPECT_EQ(check("%zz"), "false");
}

TEST(Content, BrokenNftRegistryStopsTheStart) {
    // Each broken file goes with a part of the message that must say what is wrong: a token
    // without a name, a holder with a token that is not defined, a holder key that is not an
    // address, and text that is not JSON.
    struct Case {
        const char* json;
        const char* needle;
    } cases[] = {
        {R"({"tokens":[{"id":"a"}]})", "name"},
        {R"({"tokens":[],"holders":{"0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266":["zz"]}})", "unknown token"},
        {R"({"tokens":[],"holders":{"bob":[]}})", "not a wallet address"},
        {"{", "not valid JSON"},
    };
    for (const auto& c : cases) {
        auto dir = temp_dir("badcontent");
        std::ofstream(dir / "nfts.json") << c.json;
        try {
            // The content is read while the server is being built, so a broken file has to throw
            // here, before any request can be served.
            TestServer s([&](Settings& st) { st.content = dir.string(); });
            ADD_FAILURE() << "started with " << c.json;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.needle), std::string::npos) << e.what();
        }
        std::filesystem::remove_all(dir);
    }
}

// The client draws each trait from "Cloth/Nft/<trait>/<value>" (body also sets hands and tail;
// the face is "<emotion>_<body value>"), so every shipped value must name a drawn sprite.
TEST(Content, ShippedNftTraitsNameExistingSprites) {
    // This path and the one for nfts.json are relative, so the test has to run from the root of
    // the source tree.
    const std::filesystem::path sprites = "assets/sprites/Cloth/Nft";
    json file;
    std::ifstream("assets/server/nfts.json") >> file;
    // With no tokens the loop below would check nothing and pass.
    ASSERT_FALSE(file["tokens"].empty());
    auto exists = [&](const std::string& folder, const std::string& name) {
        EXPECT_TRUE(std::filesystem::exists(sprites / folder / (name + ".svg"))) << folder << "/" << name;
    };
    for (const auto& t : file["tokens"]) {
        // The body is looked up in a pass of its own, because the emotion sprite needs it and may
        // be listed before it. A token without a body uses "empty".
        std::string body = "empty";
        for (const auto& a : t["attributes"])
            if (a["trait_type"] == "body") {
                body = a["value"];
                break;
            }
        for (const auto& a : t["attributes"]) {
            const std::string type = a["trait_type"], value = a["value"];
            // The file for an emotion joins both values: with the body Cosmo, the name ends in
            // _Cosmo.svg.
            if (type == "emotion") {
                exists("emotion", value + "_" + body);
            } else {
                exists(type, value);
                if (type == "body") {
                    exists("hands", value);
                    exists("tail", value);
                }
            }
        }
    }
}

TEST(Content, ShippedContentLoads) {
    TestServer s;
    // A server starts on the shipped content, and the RPC is found under its name in lower case.
    EXPECT_NE(s.app->registry().find("rpcgetnft"), nullptr);
}

// An account removed from the store takes its rows along, and its still-unexpired token stops working.
TEST_F(Rpcs, DeletedAccountsTokenIsRefusedAndItsRowsGo) {
    auto h = holder();
    // holder() leaves user_id unset, so it is read from the claims in the token.
    h.user_id = verify_token(h.token, s.settings.session_key, 0).claims.uid;
    // Wearing a look stores a row in closet_nft. The count is checked before the account is
    // deleted, so the zero afterwards shows a real removal.
    ASSERT_EQ(rpc(s, "rpcChangeClothInCloset", h.token, R"({"Type":"TShirt","Direction":0})").status, 200);
    ASSERT_EQ(rpc(s, "rpcGetKivoState", h.token, "").status, 200);
    // A table name cannot be bound as a parameter, so it is joined into the statement. Only fixed
    // names are passed in; the user id is bound.
    auto rows = [&](const char* table) {
        return s.app->store().with(Access::Read, [&](Transaction& tx) {
            return tx.query_one(std::string("SELECT COUNT(*) FROM ") + table + " WHERE user_id = ?", h.user_id)->integer(0);
        });
    };
    ASSERT_EQ(rows("closet_nft"), 1);
    // Only the account itself is deleted, so the rows that belong to it must go along without a
    // statement of their own.
    s.app->store().with(Access::Write, [&](Transaction& tx) { tx.exec("DELETE FROM accounts WHERE id = ?", h.user_id); return 0; });
    EXPECT_EQ(rows("closet_nft"), 0);
    EXPECT_EQ(rows("pet"), 0);
    // The account is checked on each call here, as account_check_sec is 0, so the refusal comes at
    // the first try. The three calls cover a plain one, a pet read and a closet change, and each
    // must give 401 with code 16.
    for (const char* id : {"rpcTest", "rpcGetKivoState", "rpcChangeClothInCloset"}) {
        auto r = rpc(s, id, h.token, R"({"Type":"TShirt","Direction":0})");
        EXPECT_EQ(r.status, 401) << id << " " << r.body;
        EXPECT_EQ(r.json()["code"], 16) << id;
    }
    EXPECT_EQ(rows("pet"), 0) << "a refused call writes nothing back";
}

TEST(Content, StarterLookOnlyForWalletsTheRegistryDoesNotList) {
    auto dir = temp_dir("starter");
    // Three situations are set up: one wallet listed with t, one listed with an empty holding, and
    // a default holding of s for wallets that are not listed.
    std::ofstream(dir / "nfts.json") << R"({"tokens": [
        {"id": "s", "name": "S", "image": "i", "power": "1", "scan_url": "u", "attributes": []},
        {"id": "t", "name": "T", "image": "i", "power": "1", "scan_url": "u", "attributes": []}],
      "holders": {"0x00000000000000000000000000000000000000Ab": ["t"], "0x0000000000000000000000000000000000000001": []}, "default_holding": ["s"]})";
    const auto reg = NftRegistry::from_content(*Content::load(dir));
    // Joins the ids of the held tokens, so a wallet with nothing gives an empty string.
    auto ids = [&](const char* wallet, bool starter) {
        std::string out;
        for (const auto* t : reg.tokens_of(wallet, starter)) out += t->id;
        return out;
    };
    struct Case { const char* wallet; bool starter; const char* held; };
    // Letter case in the address does not matter, and a listed wallet gets its own tokens with or
    // without the starter flag. A wallet listed with an empty holding stays empty even with the
    // flag. Only the unlisted wallet gets s, and only when the flag is set.
    for (auto c : {Case{"0x00000000000000000000000000000000000000ab", true, "t"}, Case{"0x00000000000000000000000000000000000000Ab", false, "t"}, Case{"0x0000000000000000000000000000000000000001", true, ""},
                   Case{"0x0000000000000000000000000000000000000009", true, "s"}, Case{"0x0000000000000000000000000000000000000009", false, ""}})
        EXPECT_EQ(ids(c.wallet, c.starter), c.held) << c.wallet << " " << c.starter;
    std::filesystem::remove_all(dir);
}
