#pragma once
// The wallet sign-in proof carried in the custom-authentication vars.
//
// Two forms. The game's: the fields of the signed EIP-4361 message as vars ("aud" is its URI,
// "iat" its Issued At), which the server rebuilds into the message; optional "exp", "nbf",
// "requestId" and "resources" (one per line) add Expiration Time, Not Before, Request ID and
// Resources, as a CACAO payload names them. A client with a SIWE library: "message" (the whole
// signed text) and "signature". Either way the domain, chain, times and nonce are enforced.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "backend/config/settings.hpp"
#include "backend/store/store.hpp"

namespace kivo::server {

// The vars the proof needs, in the order the client sends them.
inline constexpr const char* kProofVars[] = {"aud", "domain", "statement", "iat", "nonce", "signature"};

// What the signed message carried that the sign-in record keeps.
struct SigninExtras {
    std::string request_id;
    std::string resources;  // one per line
};

// Checks the proof; returns nullopt when it holds, else the message naming the failed check.
// The nonce, when present, is consumed first in its own committed transaction, so it is spent
// whatever the outcome. Nothing else is written. `extras` (when given) gets what to record.
std::optional<std::string> check_signin_proof(Store& store, const Settings& settings, std::string_view account_id,
                                              const std::map<std::string, std::string>& vars, std::int64_t now,
                                              SigninExtras* extras = nullptr);

// "0x" followed by 40 hex digits, any letter case.
bool looks_like_address(std::string_view s);
std::string lower_ascii(std::string_view s);

}  // namespace kivo::server
