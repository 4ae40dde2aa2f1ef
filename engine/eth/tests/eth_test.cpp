/*
 * Checks the Ethereum helpers against fixed answers without another process: hashing, hex, keys,
 * signature recovery, address checksums and sign-in messages. Most signing tests share kKey and
 * its known address kAddress, and expected recoveries are compared with the exact mixed-case form.
 * The sign-in tests compare whole message texts, because a signature covers every byte and a
 * rebuilt message that differs by one character would not verify.
 */
#include <gtest/gtest.h>

#include "engine/eth/eth.hpp"

using namespace engine::eth;

namespace {
const char* kKey = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
const char* kAddress = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";

// secp256k1 group order n, big-endian.
const uint8_t kOrder[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                            0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                            0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};

// n - s for the 32 bytes at s: the high-s twin of a signature.
void negate_s(std::vector<uint8_t>& sig) {
    // Schoolbook subtraction from the last byte up. With a last s byte of 0x5b, 65 - 91 = -26
    // stores 230 and borrows 1; a next byte of 0x3f then gives 65 - 63 - 1 = 1. For 0 < s < n the
    // result stays in that range and no borrow is left at the top.
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
        int d = kOrder[i] - sig[32 + i] - borrow;
        borrow = d < 0;
        sig[32 + i] = static_cast<uint8_t>(d + (borrow ? 256 : 0));
    }
}
}  // namespace

// These are the original Keccak-256 answers. SHA3-256 pads its input differently and gives other
// hashes for the same text, so swapping in a standard SHA-3 routine fails here.
TEST(Keccak, KnownAnswers) {
    EXPECT_EQ(to_hex(keccak256(std::string_view("")), false),
              "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
    EXPECT_EQ(to_hex(keccak256(std::string_view("abc")), false),
              "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
}

TEST(Hex, RoundTripAndRejects) {
    auto b = from_hex("0x00Ff10");
    ASSERT_TRUE(b);
    EXPECT_EQ(to_hex(*b), "0x00ff10");
    EXPECT_EQ(to_hex(*b, false), "00ff10");
    // Empty input, with or without the prefix, is a valid value of zero bytes and not a failure.
    EXPECT_EQ(from_hex("")->size(), 0u);
    EXPECT_EQ(from_hex("0x")->size(), 0u);
    // An odd digit count fails as well as a non-hex character: "0x0" and "abc" have 1 and 3
    // digits, while "x0" has an even length but is neither a prefix nor hex.
    for (const char* bad : {"0x0", "abc", "0xzz", "0x 1", "x0"}) EXPECT_FALSE(from_hex(bad)) << bad;
}

TEST(Keys, KnownKeySignsAndAddresses) {
    auto key = PrivateKey::from_hex(kKey);
    EXPECT_EQ(address_of(key), kAddress);
    std::string sig = sign_personal(key, "hello world");
    // 132 characters are "0x" plus two digits for each of 65 bytes: r (32), s (32) and v (1).
    ASSERT_EQ(sig.size(), 132u);
    // The signature can be pinned because the nonce is derived from key and message (RFC 6979); a
    // random nonce would change r on each run. The ten characters are "0x" and the first four
    // bytes of r.
    EXPECT_EQ(sig.substr(0, 10), "0xa461f509");
    EXPECT_EQ(sig.substr(sig.size() - 8), "753f5b1b");  // "...753f5b" is s, "1b" is v = 27
    EXPECT_EQ(recover_personal("hello world", sig), kAddress);
    // Recovery from a changed message may still produce some address, so the check is that it is
    // not the signer's.
    EXPECT_NE(recover_personal("hello world!", sig), kAddress);
}

TEST(Keys, InvalidSecretsRejected) {
    // A secret must lie in 1 to n - 1, so 0 and n are the nearest values outside on either side.
    std::array<uint8_t, 32> zero{};
    EXPECT_THROW(PrivateKey{zero}, std::invalid_argument);
    std::array<uint8_t, 32> order;
    std::copy(std::begin(kOrder), std::end(kOrder), order.begin());
    EXPECT_THROW(PrivateKey{order}, std::invalid_argument);
    // The last text is the valid key with one more byte, 33 in all; the others are empty, one byte
    // long and not hex.
    for (const char* bad : {"", "0x12", "zz", "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff8011"})
        EXPECT_THROW(PrivateKey::from_hex(bad), std::invalid_argument) << bad;
}

TEST(Keys, GeneratedKeysDifferAndSign) {
    auto a = PrivateKey::generate(), b = PrivateKey::generate();
    EXPECT_NE(address_of(a), address_of(b));
    // Signing and recovering with a fresh key ties address_of to the key that really signs,
    // without a stored answer.
    EXPECT_EQ(recover_personal("x", sign_personal(a, "x")), address_of(a));
}

TEST(Recover, SignatureForms) {
    auto key = PrivateKey::from_hex(kKey);
    auto raw = *from_hex(sign_personal(key, "m"));

    auto v01 = raw;
    // v is accepted as 0 or 1 as well as 27 or 28, so 27 becomes 0 and still recovers the same
    // address.
    v01[64] -= 27;
    EXPECT_EQ(recover_personal("m", to_hex(v01)), kAddress);
    EXPECT_EQ(recover_personal("m", to_hex(raw, false)), kAddress) << "no 0x prefix";

    auto high = raw;
    negate_s(high);
    high[64] ^= 1;  // the high-s twin recovers the same key with the other parity; Ethereum rejects it
    EXPECT_FALSE(recover_personal("m", to_hex(high)));

    auto badv = raw;
    // 29 is just past the accepted 27 and 28.
    badv[64] = 29;
    EXPECT_FALSE(recover_personal("m", to_hex(badv)));
    // Dropping the last byte leaves r and s without v, 64 bytes in all.
    std::vector<uint8_t> short_sig(raw.begin(), raw.end() - 1);
    EXPECT_FALSE(recover_personal("m", to_hex(short_sig)));
    // 130 characters is the right length, so this one can fail only on its digits. The next has a
    // good length and a good v, but r and s must be at least 1.
    EXPECT_FALSE(recover_personal("m", "0x" + std::string(130, 'g')));
    EXPECT_FALSE(recover_personal("m", "0x" + std::string(128, '0') + "1b")) << "r = s = 0";
}

TEST(Address, ChecksumsAndValidation) {
    // EIP-55's own examples.
    for (const char* a : {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
                          "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb"}) {
        std::string lower = a;
        for (auto& c : lower) c = static_cast<char>(std::tolower(c));
        // The checksum is worked out from the lower-case digits, so the mixed case comes back from
        // text that has lost it, with or without "0x".
        EXPECT_EQ(checksum_address(lower), a);
        EXPECT_EQ(checksum_address(lower.substr(2)), a);
        EXPECT_TRUE(is_address(a));
    }
    // Unlike checksum_address, is_address insists on the "0x" prefix. The bad cases are a wrong
    // letter case, no prefix, 39 digits, 41 digits and a non-hex letter.
    struct Case { const char* text; bool ok; };
    for (auto [text, ok] : std::initializer_list<Case>{
             {"0x52908400098527886E0F7030069857D2E4169EE7", true},   // all caps
             {"0xde709f2102306220921060314715629080e2fb77", true},   // all lower
             {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD", false},  // one letter's case wrong
             {"5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", false},
             {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAe", false},
             {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAedd", false},
             {"0xgaAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", false}})
        EXPECT_EQ(is_address(text), ok) << text;
    EXPECT_THROW(checksum_address("0x1234"), std::invalid_argument);
}

TEST(Siwe, Eip1193RouteMessage) {
    // The overload without a URI and a time fills in the fixed texts, so this pins the exact bytes
    // that earlier clients signed.
    std::string msg = build_siwe_message(eip1193_siwe("kivo.local", kAddress, "n0nce"));
    EXPECT_EQ(msg,
              "kivo.local wants you to sign in with your Ethereum account:\n"
              "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266\n"
              "\n"
              "Some statement\n"
              "\n"
              "URI: example_uri\n"
              "Version: 1\n"
              "Chain ID: 1\n"
              "Nonce: n0nce\n"
              "Issued At: 123456789");
}

TEST(Siwe, ServerRebuildMatchesWhatTheWalletSigned) {
    // Pairing-URI route: the wallet signs the message it built from the request; the server gets the
    // payload's fields back as vars and must rebuild the identical text.
    auto key = PrivateKey::from_hex(kKey);
    // Members are filled by position, so the order here must follow the struct; the optional
    // fields stay empty and add no lines.
    SiweMessage signed_by_wallet{"localhost:8080", address_of(key), "This is a text to client",
                                 "https://localhost:8080/login", "1", chain_reference("eip155:1"), "abcDEF0123456789",
                                 "2026-12-23T03:30:00Z"};
    std::string sig = sign_personal(key, build_siwe_message(signed_by_wallet));
    // The parameter order differs from the struct's: aud comes before domain, and iat before
    // nonce. All are string views, so a swap would compile and show up only as a failed recovery.
    auto rebuilt = siwe_from_auth_vars(address_of(key), "https://localhost:8080/login", "localhost:8080",
                                       "This is a text to client", "2026-12-23T03:30:00Z", "abcDEF0123456789");
    EXPECT_EQ(recover_personal(build_siwe_message(rebuilt), sig), kAddress);

    // A lower-case account id (as some EIP-1193 wallets report it) is signed and rebuilt verbatim.
    std::string lower = "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266";
    sig = sign_personal(key, build_siwe_message(eip1193_siwe("kivo.local", lower, "n")));
    rebuilt = siwe_from_auth_vars(lower, "example_uri", "kivo.local", "Some statement", "123456789", "n");
    // The signed text holds the lower-case address, yet recovery gives the checksummed form, so
    // the two can be compared only without regard to case.
    EXPECT_EQ(recover_personal(build_siwe_message(rebuilt), sig), kAddress);
}

TEST(Siwe, EmptyStatementKeepsBothBlankLines) {
    SiweMessage m{"d", "0xa", "", "u", "1", "1", "n", "t"};
    // Three newlines follow the address: one ends its line and two make the blank lines around the
    // missing statement.
    EXPECT_EQ(build_siwe_message(m),
              "d wants you to sign in with your Ethereum account:\n0xa\n\n\nURI: u\nVersion: 1\nChain ID: 1\nNonce: n\n"
              "Issued At: t");
    EXPECT_EQ(chain_reference("eip155:1"), "1");
    EXPECT_EQ(chain_reference("5"), "5");
}

TEST(Siwe, ReaderAndBuilderRoundTripEveryOptionalField) {
    SiweMessage m{"kivo.local", kAddress, "Sign in", "https://kivo.local", "1", "1", "n0nce", "2026-12-26T10:00:00Z"};
    // The variants build on each other: 0 has no optional field, 1 adds the expiry, 2 adds the
    // start time, and 3 adds the request id and two resources. Variant 2 also drops the statement,
    // so the reader meets the double blank line together with optional lines.
    for (int variant = 0; variant < 4; ++variant) {
        SiweMessage v = m;
        if (variant >= 1) v.expiration_time = "2026-12-26T11:00:00.5+01:00";
        if (variant >= 2) v.not_before = "2026-12-26T09:00:00Z";
        if (variant >= 3) v.request_id = "r 1", v.resources = {"https://a.example", "ipfs://b"};
        if (variant == 2) v.statement.clear();
        const auto text = build_siwe_message(v);
        std::string error;
        auto back = parse_siwe_message(text, &error);
        ASSERT_TRUE(back) << text << "\n" << error;
        // Comparing rebuilt text covers the fields in one check, and shows that the time with a
        // fraction and an offset is kept as written.
        EXPECT_EQ(build_siwe_message(*back), text);
        EXPECT_EQ(back->resources, v.resources);
    }
}

TEST(Siwe, Rfc3339Times) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2026-12-26T10:00:00Z", 1798279200},
        {"2026-12-26T10:00:00.123Z", 1798279200},
        {"2026-12-26T11:00:00+01:00", 1798279200},
        {"2026-12-26t09:30:00-00:30", 1798279200},
        {"2024-02-29T00:00:00Z", 1709164800},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-12-26 10:00:00Z", std::nullopt},
        {"2026-12-26T10:00:00", std::nullopt},
        {"2026-12-26T10:00:00.Z", std::nullopt},
        {"123456789", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(rfc3339_seconds(c.text), c.seconds) << c.text;
    EXPECT_EQ(rfc3339(1798279200), "2026-12-26T10:00:00Z");
}
