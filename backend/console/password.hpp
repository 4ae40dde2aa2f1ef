#pragma once
// Operator passwords: scrypt (OpenSSL) with a random salt, stored as
// "scrypt$<log2 N>$<r>$<p>$<salt base64>$<hash base64>".
#include <optional>
#include <string>
#include <string_view>

namespace kivo::server::console {

// The password of the development settings' operator (config/kivo-server.toml): public, so it
// signs in only from this machine.
inline constexpr std::string_view kDevelopmentPassword = "kivo-console-dev";

// A new hash of `password` with the standard cost (N = 2^15, r = 8, p = 1).
std::string hash_password(std::string_view password);
// True when `password` matches `encoded`; false on a mismatch or a malformed hash.
bool verify_password(std::string_view password, std::string_view encoded);
// True when `encoded` is a hash this module can check (for the settings check at start).
bool is_password_hash(std::string_view encoded);

}  // namespace kivo::server::console
