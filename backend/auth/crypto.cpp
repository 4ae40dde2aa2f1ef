/*
 * Supplies random strings and ids, base64 in two alphabets, HMAC-SHA256, a constant-time
 * comparison and a UTF-8 check. All randomness comes from random_bytes, and both base64 forms
 * share one encoder and one decoder, with the wrappers choosing alphabet, padding and strictness.
 * Malformed input gives nullopt or false, while a failure inside OpenSSL throws. The functions
 * keep no state between calls.
 */
#include "backend/auth/crypto.hpp"

#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace kivo::server {

// Throws when the generator fails, so a caller never receives the zero-filled buffer as if it were
// random. Zero bytes gives an empty string without asking the generator.
std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("random number generator failed");
    return out;
}

namespace {
std::string random_over(std::string_view alphabet, std::size_t n) {
    // Bytes at or above the largest multiple of the alphabet size are dropped, or the remainder
    // would favour the first characters. For 62 characters the limit is 248, so each one has
    // exactly four byte values. The alphabet must hold 1 to 256 characters.
    const unsigned limit = 256 - 256 % alphabet.size();
    std::string out;
    out.reserve(n);
    while (out.size() < n) {
        // Asking for twice the need makes a second round rare; the outer loop covers a round that
        // drops too many.
        for (unsigned char b : random_bytes(n * 2)) {
            if (b >= limit) continue;
            out += alphabet[b % alphabet.size()];
            if (out.size() == n) break;
        }
    }
    return out;
}

constexpr std::string_view kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kB64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// canonical: no padding and the unused low bits of the last character zero, so each byte string
// has exactly one spelling (JWT's rule; anything else would let one token be written many ways).
std::optional<std::string> decode_with(std::string_view text, std::string_view alphabet, bool canonical) {
    // The strict form leaves '=' in place, and the lookup below refuses it because it is in
    // neither alphabet.
    if (!canonical)
        while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    // One leftover character carries six bits, too few for a byte, so no encoder produces this
    // length.
    if (text.size() % 4 == 1) return std::nullopt;
    int map[256];
    for (int& m : map) m = -1;
    for (std::size_t i = 0; i < alphabet.size(); ++i) map[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned buf = 0;
    int bits = 0;
    for (unsigned char c : text) {
        const int v = map[c];
        if (v < 0) return std::nullopt;
        // Old bits are never cleared: they shift out of the top, and only the lowest twelve are
        // ever read.
        buf = (buf << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buf >> bits) & 0xff);
        }
    }
    // "QQ" decodes to "A" with four zero bits left over. "QR" gives the same byte but leaves a 1,
    // so the strict form refuses it and the lenient one accepts it.
    if (canonical && (buf & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}
}  // namespace

std::string random_alnum(std::size_t n) {
    return random_over("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", n);
}
std::string random_letters(std::size_t n) {
    return random_over("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", n);
}

std::string uuid_v4() {
    std::string b = random_bytes(16);
    // Fixes the version nibble to 4 and the top two bits of byte 8 to binary 10, turning 0xff into
    // 0x4f and 0xbf. The other 122 bits stay random.
    b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Dashes before these bytes land at text positions 8, 13, 18 and 23, where is_uuid expects
        // them.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[(static_cast<unsigned char>(b[i]) >> 4) & 0xf];
        out += hex[static_cast<unsigned char>(b[i]) & 0xf];
    }
    return out;
}

// Checks the shape only: any version passes, in upper or lower case.
bool is_uuid(std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

namespace {
std::string encode_with(std::string_view bytes, std::string_view alphabet, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    unsigned buf = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        buf = (buf << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += alphabet[(buf >> bits) & 0x3f];
        }
    }
    // Leftover bits are filled with zeros on the right, as the strict decoder requires. The byte
    // "A" leaves two bits and gives "QQ", or "QQ==" when padded.
    if (bits > 0) out += alphabet[(buf << (6 - bits)) & 0x3f];
    if (pad)
        while (out.size() % 4) out += '=';
    return out;
}
}  // namespace

std::string base64url_encode(std::string_view bytes) { return encode_with(bytes, kB64Url, false); }
std::string base64_encode(std::string_view bytes) { return encode_with(bytes, kB64, true); }

std::optional<std::string> base64url_decode(std::string_view text) { return decode_with(text, kB64Url, true); }
std::optional<std::string> base64_decode(std::string_view text) { return decode_with(text, kB64, false); }

// Returns the 32 raw bytes, not hex or base64 text.
std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view data) {
    std::array<unsigned char, 32> out{};
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
              data.size(), out.data(), &len) ||
        len != out.size())
        throw std::runtime_error("HMAC-SHA256 failed");
    return out;
}

// Lengths are compared first, so a length mismatch returns early; for equal lengths the time does
// not depend on where the contents differ.
bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    while (i < s.size()) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        std::uint32_t cp;
        // The lead byte gives the length and the first payload bits. A stray continuation byte or
        // a lead of 0xf8 and above matches no form.
        if ((c & 0xe0) == 0xc0) len = 2, cp = c & 0x1f;
        else if ((c & 0xf0) == 0xe0) len = 3, cp = c & 0x0f;
        else if ((c & 0xf8) == 0xf0) len = 4, cp = c & 0x07;
        else return false;
        // Must precede the loop, which would otherwise read past the end of a truncated sequence.
        if (i + len > s.size()) return false;
        // Each continuation byte adds six bits: C3 A9 starts at 3 and becomes 0xE9.
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10ffff ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

}  // namespace kivo::server
