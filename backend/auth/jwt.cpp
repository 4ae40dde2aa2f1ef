/*
 * Builds and checks HS256 tokens. Signing writes the claims as JSON by hand, encodes header and
 * payload as base64url and appends an HMAC over that text. Verification splits the text at its two
 * dots, checks the algorithm and the HMAC, and parses the claims only after both hold. TokenCache
 * puts a sharded map in front of this: it looks a token up under its shard's lock, verifies a miss
 * with no lock held, then locks again to store the claims.
 */
#include "backend/auth/jwt.hpp"

#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "backend/auth/crypto.hpp"
#include "common/json_depth.hpp"

namespace kivo::server {
namespace {

void put_u16(std::string& out, unsigned v) {
    static const char* hex = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(v >> shift) & 0xf];
}

// JSON string literal in the restricted alphabet. Input is valid UTF-8 (checked at the API edge);
// stray bytes are written as U+FFFD rather than producing broken JSON.
void put_string(std::string& out, std::string_view s) {
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            const bool plain = ((c >= 0x20 && c <= 0x3d) || (c >= 0x40 && c <= 0x7d)) && c != '"' && c != '\\';
            if (plain) out += static_cast<char>(c);
            else put_u16(out, c);
            ++i;
            continue;
        }
        // The lead byte gives the sequence length: 0xe2 means 3. A continuation byte in this
        // place, such as 0x80, gives 0 and is treated as stray.
        int len = (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
        std::uint32_t cp = len == 2 ? c & 0x1f : len == 3 ? c & 0x0f : c & 0x07;
        // The length is tested before the loop, so a sequence cut off at the end of the text is
        // not read past it.
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xc0) != 0x80) ok = false;
            cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        if (!ok) {
            put_u16(out, 0xfffd);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put_u16(out, 0xd800 + (cp >> 10));
            put_u16(out, 0xdc00 + (cp & 0x3ff));
        } else {
            put_u16(out, cp);
        }
        i += len;
    }
    out += '"';
}

const std::string kHeader = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");

}  // namespace

// The field order is fixed and the map iterates in key order, so equal claims give the same bytes.
std::string claims_json(const TokenClaims& c) {
    std::string out = "{";
    out += "\"tid\":";
    put_string(out, c.tid);
    out += ",\"uid\":";
    put_string(out, c.uid);
    out += ",\"usn\":";
    put_string(out, c.usn);
    if (!c.vrs.empty()) {
        out += ",\"vrs\":{";
        bool first = true;
        for (const auto& [k, v] : c.vrs) {
            if (!first) out += ',';
            first = false;
            put_string(out, k);
            out += ':';
            put_string(out, v);
        }
        out += '}';
    }
    out += ",\"exp\":" + std::to_string(c.exp);
    out += ",\"iat\":" + std::to_string(c.iat);
    out += '}';
    return out;
}

// The HMAC covers header, dot and payload as encoded text, the same span verify_token hashes
// again.
std::string sign_token(const TokenClaims& c, std::string_view key) {
    std::string token = kHeader + "." + base64url_encode(claims_json(c));
    const auto mac = hmac_sha256(key, token);
    token += '.';
    token += base64url_encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
    return token;
}

Verified verify_token(std::string_view token, std::string_view key, std::int64_t now) {
    // Starting as Malformed lets every early return below report that without setting it. Claims
    // may be partly filled by then, so callers must look at the status first.
    Verified v{TokenStatus::Malformed, {}};
    const auto d1 = token.find('.');
    if (d1 == std::string_view::npos) return v;
    const auto d2 = token.find('.', d1 + 1);
    // Exactly two dots are accepted: "a.b" and "a.b.c.d" both stop here.
    if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos) return v;
    const auto header = base64url_decode(token.substr(0, d1));
    const auto payload = base64url_decode(token.substr(d1 + 1, d2 - d1 - 1));
    const auto sig = base64url_decode(token.substr(d2 + 1));
    if (!header || !payload || !sig) return v;

    const auto h = common::parse_json_bounded<nlohmann::json>(*header);
    // A non-text "alg" is a bad token like any other, not an exception.
    if (!h.is_object()) return v;
    const auto alg = h.find("alg");
    if (alg == h.end() || !alg->is_string() || alg->get<std::string>() != "HS256") return v;

    // Hashes the text as received, not a re-encoding, so the signature is checked against exactly
    // what was sent.
    const auto mac = hmac_sha256(key, token.substr(0, d2));
    if (!constant_time_equal(*sig, std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()))) {
        v.status = TokenStatus::BadSignature;
        return v;
    }

    const auto c = common::parse_json_bounded<nlohmann::json>(*payload);
    if (!c.is_object()) return v;
    // Points into the parsed JSON, so the result lives only as long as c. A missing or non-text
    // claim gives null.
    auto text = [&](const char* k) -> const std::string* {
        auto it = c.find(k);
        return it != c.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    auto exp = c.find("exp");
    // A fraction or a quoted number is refused; without a whole-number exp the token stays
    // Malformed.
    if (exp == c.end() || !exp->is_number_integer()) return v;
    const std::string* uid = text("uid");
    if (!uid || !is_uuid(*uid)) return v;
    v.claims.uid = *uid;
    if (auto* tid = text("tid")) v.claims.tid = *tid;
    if (auto* usn = text("usn")) v.claims.usn = *usn;
    v.claims.exp = exp->get<std::int64_t>();
    if (auto iat = c.find("iat"); iat != c.end() && iat->is_number_integer()) v.claims.iat = iat->get<std::int64_t>();
    if (auto vrs = c.find("vrs"); vrs != c.end()) {
        // A vrs of the wrong shape rejects the whole token, while a wrongly typed tid, usn or iat
        // is just left at its default.
        if (!vrs->is_object()) return v;
        for (auto it = vrs->begin(); it != vrs->end(); ++it) {
            if (!it->is_string()) return v;
            v.claims.vrs[it.key()] = it->get<std::string>();
        }
    }
    // The last second still counts: with exp 100 the token holds at 100 and is expired at 101.
    if (now > v.claims.exp) {
        v.status = TokenStatus::Expired;
        return v;
    }
    v.status = TokenStatus::Valid;
    return v;
}

// The mutex guards both other fields. bytes must stay equal to the sum of entry_bytes over the
// map, so each insert, erase and clear adjusts it under the same lock.
struct TokenCache::Shard {
    mutable std::mutex m;
    std::unordered_map<std::string, std::shared_ptr<const TokenClaims>> tokens;
    std::size_t bytes = 0;
};
// Both limits are divided by this: the default 65536 entries become 4096 per shard, and 64 MiB
// become 4 MiB.
constexpr std::size_t kShards = 16;

namespace {
// Depends only on the token and its unchanging claims, so removing an entry subtracts exactly what
// storing it added.
std::size_t entry_bytes(std::string_view token, const TokenClaims& c) {
    std::size_t n = token.size() + sizeof(TokenClaims) + c.tid.size() + c.uid.size() + c.usn.size() + 64;
    for (const auto& [k, v] : c.vrs) n += k.size() + v.size() + 64;
    return n;
}
}  // namespace

TokenCache::TokenCache(std::string key, std::size_t capacity, std::size_t byte_capacity)
    : key_(std::move(key)),
      per_shard_(std::max<std::size_t>(1, capacity / kShards)),
      bytes_per_shard_(std::max<std::size_t>(1, byte_capacity / kShards)),
      shards_(new Shard[kShards]) {}
// Defined here because destroying the array needs the complete Shard type, which the header only
// declares.
TokenCache::~TokenCache() = default;

// Locks one shard at a time, so under concurrent use the sum is not a snapshot of a single moment.
std::size_t TokenCache::bytes() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < kShards; ++i) {
        std::lock_guard lock(shards_[i].m);
        n += shards_[i].bytes;
    }
    return n;
}

std::shared_ptr<const TokenClaims> TokenCache::verify(std::string_view token, std::int64_t now) {
    auto& shard = shards_[std::hash<std::string_view>{}(token) % kShards];
    const std::string key(token);
    {
        std::lock_guard lock(shard.m);
        auto it = shard.tokens.find(key);
        if (it != shard.tokens.end()) {
            // Returning the shared pointer keeps the claims alive for the caller even if the entry
            // is dropped later. An expired entry is removed and refused at once, since verifying
            // the same text again would also fail.
            if (now <= it->second->exp) return it->second;
            shard.bytes -= entry_bytes(it->first, *it->second);
            shard.tokens.erase(it);
            return nullptr;
        }
    }
    // Runs unlocked so that hashing and parsing do not hold up other lookups in the shard. Two
    // threads may therefore verify the same new token at once.
    auto v = verify_token(token, key_, now);
    if (v.status != TokenStatus::Valid) return nullptr;
    auto claims = std::make_shared<const TokenClaims>(std::move(v.claims));
    const std::size_t size = entry_bytes(key, *claims);
    if (size > bytes_per_shard_) return claims;  // too large to keep: verified every time
    std::lock_guard lock(shard.m);
    if (shard.tokens.size() >= per_shard_ || shard.bytes + size > bytes_per_shard_) {
        shard.tokens.clear();
        shard.bytes = 0;
    }
    // If another thread stored the token meanwhile, emplace adds nothing and the size must not be
    // counted twice.
    if (shard.tokens.emplace(key, claims).second) shard.bytes += size;
    return claims;
}

}  // namespace kivo::server
