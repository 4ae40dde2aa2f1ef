#pragma once
// HS256 session and refresh tokens in the Nakama claim layout.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::server {

struct TokenClaims {
    std::string tid;  // token id (UUID), kept across refreshes
    std::string uid;  // user id (UUID)
    std::string usn;  // username
    std::map<std::string, std::string> vrs;  // left out of the token when empty
    std::int64_t exp = 0;
    std::int64_t iat = 0;
};

// The claims JSON with every byte outside 0x20-0x3D and 0x40-0x7D (and '"', '\') written as
// \uXXXX, so the lossy base64 decoder of the JS client reads it back intact.
std::string claims_json(const TokenClaims& c);
std::string sign_token(const TokenClaims& c, std::string_view key);

enum class TokenStatus { Valid, Malformed, BadSignature, Expired };
struct Verified {
    TokenStatus status;
    TokenClaims claims;  // filled when Valid
};
// Only HS256; exp required; uid must be a UUID; expired when now > exp.
Verified verify_token(std::string_view token, std::string_view key, std::int64_t now);

// Remembers tokens that verified under one key, so a client polling with the same token pays
// for the signature check and the claims parse once. Hits compare the whole token text; expiry
// is checked on every lookup. Thread-safe (sharded locks); bounded by entries and by bytes (a
// token's vars can be large): a full shard starts over.
class TokenCache {
public:
    explicit TokenCache(std::string key, std::size_t capacity = 65536, std::size_t byte_capacity = 64 << 20);
    ~TokenCache();
    // The claims of a valid token; null when it is malformed, badly signed or expired.
    std::shared_ptr<const TokenClaims> verify(std::string_view token, std::int64_t now);
    std::size_t bytes() const;  // what the cached entries hold, about

private:
    struct Shard;
    std::string key_;
    std::size_t per_shard_;
    std::size_t bytes_per_shard_;
    std::unique_ptr<Shard[]> shards_;
};

}  // namespace kivo::server
