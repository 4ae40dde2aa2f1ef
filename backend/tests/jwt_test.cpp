/*
 * Checks how session tokens are signed, verified and cached, along with the encoding, random text
 * and UTF-8 helpers from the crypto header. Most token tests start from one set of sample claims,
 * sign it, change the text, the key or the clock, and compare the exact status that comes back.
 * Time is passed in as a plain number, so expiry is tested without waiting. The cache tests repeat
 * those checks through TokenCache, where a token already accepted must still expire, and memory
 * must stay within a limit.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/auth/crypto.hpp"
#include "backend/auth/jwt.hpp"

using namespace kivo::server;

namespace {
// Issued at 1000 and expiring at 2000, so the usual check time of 1500 falls inside its life. The
// note mixes non-ASCII text, a quote, a backslash and the characters ~ > ? to strain the claims
// writer.
TokenClaims sample() {
    return {"5e0fcc3a-2f7a-4f0b-9c1e-0d2b8a7a1c11", "9f1c2b3a-4d5e-4f60-8a7b-1c2d3e4f5a6b", "alice",
            {{"nonce", "abc"}, {"note", "é ~>? \"q\" \\ 😀"}}, 2000, 1000};
}
}  // namespace

TEST(Jwt, SignedTokenVerifiesAndCarriesTheClaims) {
    const auto t = sign_token(sample(), "k1");
    auto v = verify_token(t, "k1", 1500);
    ASSERT_EQ(v.status, TokenStatus::Valid);
    EXPECT_EQ(v.claims.uid, sample().uid);
    EXPECT_EQ(v.claims.tid, sample().tid);
    EXPECT_EQ(v.claims.usn, "alice");
    EXPECT_EQ(v.claims.vrs, sample().vrs);
    EXPECT_EQ(v.claims.exp, 2000);
    EXPECT_EQ(v.claims.iat, 1000);
}

TEST(Jwt, RefusesWrongKeyExpiryTamperingAndOtherAlgorithms) {
    const auto t = sign_token(sample(), "k1");
    EXPECT_EQ(verify_token(t, "k2", 1500).status, TokenStatus::BadSignature);
    EXPECT_EQ(verify_token(t, "k1", 2001).status, TokenStatus::Expired);
    EXPECT_EQ(verify_token(t, "k1", 2000).status, TokenStatus::Valid);  // expired only when now > exp

    auto claims = sample();
    claims.usn = "mallory";
    const auto forged_body = sign_token(claims, "other");
    const auto d1 = t.find('.'), d2 = t.rfind('.');
    // Keeps the header and signature of the real token and puts the other token's claims between
    // them. The signature covers the claims, so the swap must break it.
    const auto spliced = t.substr(0, d1) + forged_body.substr(forged_body.find('.'), forged_body.rfind('.') - forged_body.find('.')) + t.substr(d2);
    EXPECT_EQ(verify_token(spliced, "k1", 1500).status, TokenStatus::BadSignature);

    // alg "none" and a bare two-part token are not tokens of ours.
    const auto none_header = base64url_encode(R"({"alg":"none","typ":"JWT"})");
    // Three parts with an empty signature. The answer is Malformed, not BadSignature: the header
    // is turned down for what it says.
    EXPECT_EQ(verify_token(none_header + t.substr(d1, d2 - d1) + ".", "k1", 1500).status, TokenStatus::Malformed);
    // Nor is a header whose "alg" is not text (it once threw out of the check).
    const auto number_alg = base64url_encode(R"({"alg":0})");
    EXPECT_EQ(verify_token(number_alg + t.substr(d1), "k1", 1500).status, TokenStatus::Malformed);
    EXPECT_EQ(verify_token(t.substr(0, d2), "k1", 1500).status, TokenStatus::Malformed);
    EXPECT_EQ(verify_token("", "k1", 1500).status, TokenStatus::Malformed);
}

// The tokens are assembled by hand with a correct signature, and 5000 lies after the check time of
// 1000, so neither signature nor expiry can explain the refusal. In turn: no exp, a uid that is no
// UUID, no uid, and exp given as text.
TEST(Jwt, RequiresExpAndAUuidUser) {
    struct Case {
        const char* claims;
    } cases[] = {
        {R"({"uid":"9f1c2b3a-4d5e-4f60-8a7b-1c2d3e4f5a6b","usn":"a"})"},
        {R"({"uid":"not-a-uuid","usn":"a","exp":5000})"},
        {R"({"usn":"a","exp":5000})"},
        {R"({"uid":"9f1c2b3a-4d5e-4f60-8a7b-1c2d3e4f5a6b","exp":"5000"})"},
    };
    for (const auto& c : cases) {
        const std::string head = base64url_encode(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url_encode(c.claims);
        // The signature is taken over the encoded header and claims with the dot between them,
        // then encoded as raw bytes, not hex.
        const auto mac = hmac_sha256("k", head);
        const auto tok = head + "." + base64url_encode(std::string(mac.begin(), mac.end()));
        EXPECT_EQ(verify_token(tok, "k", 1000).status, TokenStatus::Malformed) << c.claims;
    }
}

// The JS client decodes claims with a base64 decoder that breaks on '-', '_' and padding; with
// the restricted alphabet its output never needs them, and the JSON means the same.
TEST(Jwt, ClaimsUseOnlyTheSafeAlphabetAndParseBack) {
    const auto json = claims_json(sample());
    // The gaps are 0x3e, 0x3f, 0x7e and everything above. As the third byte of a group, 0x3e,
    // 0x3f, 0x7e and 0x7f end in six bits worth 62 or 63, which encode as '-' or '_'; in the other
    // positions that takes a byte above 0x7f.
    for (unsigned char c : json) EXPECT_TRUE((c >= 0x20 && c <= 0x3d) || (c >= 0x40 && c <= 0x7d)) << int(c);
    const auto j = nlohmann::json::parse(json);
    EXPECT_EQ(j["vrs"]["note"], "é ~>? \"q\" \\ 😀");
    EXPECT_EQ(j["exp"], 2000);
    const auto body = base64url_encode(json);
    EXPECT_EQ(body.find_first_of("-_="), std::string::npos);

    auto no_vars = sample();
    no_vars.vrs.clear();
    // With no variables the key is left out altogether instead of being written as an empty
    // object.
    EXPECT_FALSE(nlohmann::json::parse(claims_json(no_vars)).contains("vrs"));
}

TEST(Crypto, RandomTextsAndUuids) {
    const auto a = random_alnum(24), b = random_alnum(24);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
    EXPECT_EQ(random_letters(10).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), std::string::npos);
    const auto u = uuid_v4();
    EXPECT_TRUE(is_uuid(u));
    // Index 14 is the version digit: eight digits, a dash, four digits and a dash come before it.
    EXPECT_EQ(u[14], '4');
    // The last group is one digit short, 11 instead of 12.
    EXPECT_FALSE(is_uuid("9f1c2b3a-4d5e-4f60-8a7b-1c2d3e4f5a6"));
}

TEST(Crypto, Utf8Validation) {
    // The invalid cases are a lead byte with nothing after it, an overlong form of '/', the
    // surrogate U+D800, U+110000 just past the last code point, and a byte that UTF-8 does not
    // use. Empty text is valid.
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"plain", true},      {"é😀", true},         {"\xc3", false},          {"\xc0\xaf", false},
        {"\xed\xa0\x80", false}, {"\xf4\x90\x80\x80", false}, {"\xff", false}, {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(TokenCache, HitsStillExpireAndOnlyValidTokensAreKept) {
    TokenCache cache("k1");
    const auto t = sign_token(sample(), "k1");
    ASSERT_TRUE(cache.verify(t, 1500));
    EXPECT_EQ(cache.verify(t, 1500)->usn, "alice");  // from the cache
    // The clock is compared on a hit as well; otherwise a cached token would outlive its exp.
    EXPECT_FALSE(cache.verify(t, 2001));              // expired even though cached
    EXPECT_FALSE(cache.verify(sign_token(sample(), "k2"), 1500));
    auto tampered = t;
    // Picks a letter that differs from the present one, so the text is sure to change and cannot
    // match the cached entry.
    tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
    EXPECT_FALSE(cache.verify(tampered, 1500));
}

// One token has one spelling: padding or set unused bits would let a player mint endless cache keys.
TEST(Jwt, OnlyTheCanonicalBase64urlSpellingVerifies) {
    const auto t = sign_token(sample(), "k1");
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    auto respelled = t;
    // 32 bytes are ten groups of three and two bytes over. The last character then carries four
    // real bits and two zero bits, so its index is a multiple of 4.
    const auto last = alphabet.find(respelled.back());
    ASSERT_EQ(last % 4, 0u) << "a 32-byte signature leaves two unused bits";
    // The index is at most 60, so adding one stays inside the alphabet; an ending 'A' becomes 'B',
    // for example.
    respelled.back() = alphabet[last + 1];  // same bytes, unused bits set
    for (const auto& bad : {t + "=", t + "==", respelled, t.substr(0, t.find('.')) + "=" + t.substr(t.find('.'))}) {
        EXPECT_EQ(verify_token(bad, "k1", 1500).status, TokenStatus::Malformed) << bad;
    }
    EXPECT_EQ(base64url_decode("QQ"), "A");
    // Q is 16 and R is 17. "QQ" gives the byte for A with four zero bits left over, while in "QR"
    // the leftover bits are 0001, so the strict decoder refuses it.
    EXPECT_FALSE(base64url_decode("QR"));
    EXPECT_FALSE(base64url_decode("QQ=="));
    EXPECT_EQ(base64_decode("QQ=="), "A") << "Basic credentials keep their padding";
}

// The blobs alone add up to over 400,000 bytes against a limit of 65,536, so the cache cannot keep
// them all.
TEST(TokenCache, StaysWithinItsByteBound) {
    constexpr std::size_t kBytes = 64 * 1024;
    TokenCache cache("k1", 65536, kBytes);
    for (int i = 0; i < 200; ++i) {
        auto c = sample();
        // The letter repeats after 26 rounds, so the number at the end keeps the blobs distinct:
        // rounds 0 and 26 both use 'a' but end in 0 and 26.
        c.vrs["blob"] = std::string(2000, static_cast<char>('a' + i % 26)) + std::to_string(i);
        const auto t = sign_token(c, "k1");
        ASSERT_TRUE(cache.verify(t, 1500));
        // Asking again right after the first check must return this token's own claims, even when
        // the cache had no room left for it.
        ASSERT_EQ(cache.verify(t, 1500)->vrs.at("blob"), c.vrs["blob"]);
        EXPECT_LE(cache.bytes(), kBytes);
    }
}
