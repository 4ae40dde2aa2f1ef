// The wallet proof in the custom-authentication vars: both of the client's message shapes
// verify, and each failed check is a 401 naming it, with nothing stored.
#include <gtest/gtest.h>

#include "backend/auth/jwt.hpp"
#include "backend/tests/testkit.hpp"

using namespace kivo::server;
using namespace kivo::server::test;
using Vars = std::map<std::string, std::string>;

namespace {
// Each test gets its own server, so the account count starts at 0 and a nonce belongs to the test
// that asked for it.
struct SignIn : ::testing::Test {
    TestServer s;
    std::int64_t accounts() {
        // COUNT(*) returns one row even for an empty table, so the result can be dereferenced
        // without a check.
        return s.app->store().with(Access::Read, [](Transaction& tx) { return tx.query_one("SELECT COUNT(*) FROM accounts")->integer(0); });
    }
    // A refusal must carry HTTP status 401, code 16 (unauthenticated in gRPC) and a message
    // containing the reason. Matching the reason matters, since a request refused by the wrong
    // check would also give 401.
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
    // Three wallets signed in, and each has its own account.
    EXPECT_EQ(accounts(), 3);
}

TEST_F(SignIn, EachFailedCheckIsNamedAndNothingIsStored) {
    Wallet w, other;
    // The request is built by a function so that its nonce is fetched when the case runs. Each row
    // changes one thing in an otherwise valid request, which ties the refusal to that one check.
    struct Case {
        std::string name;
        std::function<std::pair<std::string, Vars>()> make;  // account id, vars
        std::string reason;
    } cases[] = {
        {"forged signature",
         [&] {
             auto v = eip1193_vars(w, "kivo.local", get_nonce(s), w.address);
             // The other wallet signs the same fields, including the same nonce and address, so
             // the signer is the only difference.
             v["signature"] = eip1193_vars(other, "kivo.local", v["nonce"], w.address)["signature"];
             return std::pair{w.address, v};
         },
         "not made by the account id's wallet"},
        {"wrong account id", [&] { return std::pair{other.address, eip1193_vars(w, "kivo.local", get_nonce(s), w.address)}; },
         "not made by the account id's wallet"},
        {"message changed after signing",
         [&] {
             auto v = eip1193_vars(w, "kivo.local", get_nonce(s), w.address);
             // The server has to rebuild the signed text from the vars. A changed statement gives
             // another text, from which the signature no longer leads back to this wallet.
             v["statement"] = "Something else";
             return std::pair{w.address, v};
         },
         "not made by the account id's wallet"},
        {"garbage signature",
         [&] {
             auto v = eip1193_vars(w, "kivo.local", get_nonce(s), w.address);
             // Valid hex but only two bytes, far short of a 65-byte signature, so it is refused
             // for its form before any comparison of signers.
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
    // Checked once after all the cases: a single account created by any of them would show here.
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
    // This refusal is a 400 from the id's length check, not a 401 from the proof. The nonce still
    // has to be spent, which the following retry with a valid id shows.
    EXPECT_EQ(authenticate(s, "0x1", eip1193_vars(w, "kivo.local", n2, w.address)).status, 400);
    expect_refused(authenticate(s, w.address, eip1193_vars(w, "kivo.local", n2, w.address)), "nonce was already used");
    // Accepted once, refused on replay.
    const auto n3 = get_nonce(s);
    // Success spends the nonce as well, so the very same request cannot sign in twice.
    EXPECT_EQ(authenticate(s, w.address, eip1193_vars(w, "kivo.local", n3, w.address)).status, 200);
    expect_refused(authenticate(s, w.address, eip1193_vars(w, "kivo.local", n3, w.address)), "nonce was already used");
}

TEST_F(SignIn, ExpiredNonceIsRefused) {
    Wallet w;
    const auto nonce = get_nonce(s);
    // Moves the expiry to one second after the Unix epoch, so the test needs no waiting and does
    // not depend on the configured lifetime.
    s.app->store().with(Access::Write, [&](Transaction& tx) { tx.exec("UPDATE nonces SET expires_at = 1 WHERE nonce = ?", nonce); });
    expect_refused(authenticate(s, w.address, eip1193_vars(w, "kivo.local", nonce, w.address)), "nonce has expired");
    EXPECT_EQ(accounts(), 0);
}

TEST(SignInSettings, ConfiguredDomainsReplaceTheDefaults) {
    // The list is assigned, not extended, so a default domain such as kivo.local must stop
    // working.
    TestServer s([](Settings& st) { st.signin_domains = {"game.example"}; });
    Wallet w;
    EXPECT_EQ(authenticate(s, w.address, eip1193_vars(w, "kivo.local", get_nonce(s), w.address)).status, 401);
    // Domains are compared without regard to case, as host names are: GAME.example matches the
    // configured game.example.
    EXPECT_EQ(authenticate(s, w.address, eip1193_vars(w, "GAME.example", get_nonce(s), w.address)).status, 200);
}

namespace {
// The tests below use real time because the running server compares the message times with its own
// clock.
std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
// A standard message as a SIWE library writes it, for the wallet and nonce.
engine::eth::SiweMessage standard(const Wallet& w, const std::string& nonce) {
    // Version and chain id keep the struct's defaults, which the server must accept. The cases
    // below override them to test the refusals.
    engine::eth::SiweMessage m;
    m.domain = "kivo.local";
    m.address = w.address;
    m.statement = "Sign in to Kivo";
    m.uri = "https://kivo.local";
    m.nonce = nonce;
    m.issued_at = engine::eth::rfc3339(unix_now());
    return m;
}
// Signs exactly the text it sends. A message altered before this call is therefore correctly
// signed, and its refusal must come from the check on the altered field, not from the signature.
Vars message_vars(const Wallet& w, const engine::eth::SiweMessage& m) {
    const auto text = engine::eth::build_siwe_message(m);
    return {{"message", text}, {"signature", engine::eth::sign_personal(w.key, text)}};
}
}  // namespace

TEST_F(SignIn, StandardMessagesAndTheirOptionalFieldsAreEnforced) {
    Wallet w, other;
    using engine::eth::rfc3339;
    // Read once for all the cases. The accepted ones stay 60 or 600 seconds away from their limit,
    // so a slow run does not change their outcome.
    const auto now = unix_now();
    using Make = std::function<Vars(const std::string& nonce)>;
    // Turns a change to a standard message into a function that takes the nonce later, when the
    // case runs. The change is captured by value because the parameter is gone by then, while the
    // wallet outlives the cases and is held by reference.
    auto msg = [&](std::function<void(engine::eth::SiweMessage&)> change) -> Make {
        return [&w, change](const std::string& n) {
            auto m = standard(w, n);
            change(m);
            return message_vars(w, m);
        };
    };
    struct Case {
        std::string name;
        Make make;
        std::string refused;  // empty: signs in
    } cases[] = {
        {"the game's earlier form", [&](const std::string& n) { return eip1193_vars(w, "kivo.local", n, w.address); }, ""},
        {"the game's standard form, as vars",
         [&](const std::string& n) {
             // Sent as separate vars but signed as the standard text, so the server has to
             // recognise this form as well as the earlier one.
             const auto m = engine::eth::eip1193_siwe("kivo.local", w.address, n, "https://localhost:8080", now);
             Vars v = {{"aud", m.uri}, {"domain", m.domain}, {"statement", m.statement}, {"iat", m.issued_at}, {"nonce", n}};
             v["signature"] = engine::eth::sign_personal(w.key, engine::eth::build_siwe_message(m));
             return v;
         },
         ""},
        {"whole message, required fields only", msg([](auto&) {}), ""},
        {"without a statement", msg([](auto& m) { m.statement.clear(); }), ""},
        {"with the page's scheme in the domain", msg([](auto& m) { m.domain = "https://kivo.local"; }), ""},
        {"expiration time ahead", msg([&](auto& m) { m.expiration_time = rfc3339(now + 600); }), ""},
        {"not before passed", msg([&](auto& m) { m.not_before = rfc3339(now - 60); }), ""},
        {"request id and resources",
         msg([](auto& m) {
             m.request_id = "req-42";
             m.resources = {"https://kivo.local/terms", "ipfs://bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi"};
         }),
         ""},
        {"optional fields as vars",
         [&](const std::string& n) {
             auto v = pairing_vars(w, "localhost:8080", n);
             // Rebuilds the message from the vars and adds the optional fields to both. The
             // signature is made last, over the complete text, because the one from pairing_vars
             // does not cover the added fields.
             auto m = engine::eth::siwe_from_auth_vars(w.address, v["aud"], v["domain"], v["statement"], v["iat"], n);
             m.expiration_time = rfc3339(now + 600);
             m.not_before = rfc3339(now - 60);
             m.request_id = "req-vars";
             m.resources = {"https://kivo.local/a", "https://kivo.local/b"};
             v["exp"] = m.expiration_time;
             v["nbf"] = m.not_before;
             v["requestId"] = m.request_id;
             // Several resources travel in one var, separated by line breaks.
             v["resources"] = "https://kivo.local/a\nhttps://kivo.local/b";
             v["signature"] = engine::eth::sign_personal(w.key, engine::eth::build_siwe_message(m));
             return v;
         },
         ""},
        {"expired", msg([&](auto& m) { m.expiration_time = rfc3339(now - 1); }), "the message expired at"},
        {"expired, as vars",
         [&](const std::string& n) {
             auto v = eip1193_vars(w, "kivo.local", n, w.address);
             // Added after signing, so the signature does not cover it. The expected reason is
             // still the expiry, which means that check reports before the signature is compared.
             v["exp"] = rfc3339(now - 1);
             return v;
         },
         "the message expired at"},
        {"not yet valid", msg([&](auto& m) { m.not_before = rfc3339(now + 3600); }), "the message is not valid before"},
        {"wrong domain", msg([](auto& m) { m.domain = "evil.example"; }), "domain \"evil.example\" is not a sign-in domain"},
        {"wrong chain", msg([](auto& m) { m.chain_id = "5"; }), "the message is for chain 5, not this game's chain 1"},
        {"another version", msg([](auto& m) { m.version = "2"; }), "Version is \"2\", not 1"},
        {"another address", msg([&](auto& m) { m.address = other.address; }), "the message's address is not the account id"},
        {"a time that is no time", msg([](auto& m) { m.expiration_time = "tomorrow"; }), "is not an RFC 3339 time"},
        {"Issued At that is no time", msg([](auto& m) { m.issued_at = "123456789"; }), "Issued At is not an RFC 3339 time"},
        {"not a message",
         [&](const std::string& n) { return Vars{{"message", "Sign in please, nonce " + n}, {"signature", "0x00"}}; },
         "not an EIP-4361 message"},
        {"a line after the message",
         [&](const std::string& n) {
             auto v = message_vars(w, standard(w, n));
             // The extra line also breaks the signature, but the text must already be refused as
             // not being a well-formed message.
             v["message"] += "\nP.S. and more";
             return v;
         },
         "not an EIP-4361 message"},
        {"no signature",
         [&](const std::string& n) {
             auto v = message_vars(w, standard(w, n));
             v.erase("signature");
             return v;
         },
         "\"signature\" var is missing"},
        {"signed by another wallet",
         [&](const std::string& n) {
             auto v = message_vars(w, standard(w, n));
             // The message is untouched and names the right wallet. Only the key that signed it is
             // wrong.
             v["signature"] = engine::eth::sign_personal(other.key, v["message"]);
             return v;
         },
         "not made by the account id's wallet"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new nonce, since a case spends its own whether it is accepted or
        // refused. The account id stays the same throughout, so the accepted cases after the first
        // sign in to an existing account.
        const auto r = authenticate(s, w.address, c.make(get_nonce(s)));
        if (c.refused.empty()) EXPECT_EQ(r.status, 200) << r.body;
        else expect_refused(r, c.refused);
    }
    // What the standard messages carried is kept with the sign-ins.
    const auto kept = s.app->store().with(Access::Read, [](Transaction& tx) {
        std::vector<std::string> out;
        // Reads the whole table. Nine cases sign in, but only the two that carried a request id
        // and resources may have left a row, and sorting by request id makes their order fixed.
        for (auto& row : tx.query("SELECT request_id, resources FROM signin_messages ORDER BY request_id"))
            out.push_back(row.text(0) + "|" + row.text(1));
        return out;
    });
    EXPECT_EQ(kept, (std::vector<std::string>{
                        "req-42|https://kivo.local/terms\nipfs://bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi",
                        "req-vars|https://kivo.local/a\nhttps://kivo.local/b"}));

    // A refused message spent its nonce all the same.
    const auto n = get_nonce(s);
    // The late message differs from a valid one only in its expiry. Sending a valid message with
    // the same nonce next shows that the refusal used the nonce up.
    auto late = standard(w, n);
    late.expiration_time = rfc3339(now - 1);
    expect_refused(authenticate(s, w.address, message_vars(w, late)), "expired");
    expect_refused(authenticate(s, w.address, message_vars(w, standard(w, n))), "nonce was already used");
}
