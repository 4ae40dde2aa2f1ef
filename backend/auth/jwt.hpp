#pragma once
// HS256 session and refresh tokens in the Nakama claim layout.
#include <cstdint>
#include <map>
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

}  // namespace kivo::server
