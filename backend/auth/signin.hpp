#pragma once
// The wallet sign-in proof carried in the custom-authentication vars.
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

// Checks the proof; returns nullopt when it holds, else the message naming the failed check.
// The nonce, when present, is consumed first in its own committed transaction, so it is spent
// whatever the outcome. Nothing else is written.
std::optional<std::string> check_signin_proof(Store& store, const Settings& settings, std::string_view account_id,
                                              const std::map<std::string, std::string>& vars, std::int64_t now);

// "0x" followed by 40 hex digits, any letter case.
bool looks_like_address(std::string_view s);
std::string lower_ascii(std::string_view s);

}  // namespace kivo::server
