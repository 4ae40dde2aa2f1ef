#pragma once
// Small crypto and encoding helpers of the server (OpenSSL underneath).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::server {

// Bytes from the OpenSSL CSPRNG; throws std::runtime_error if it fails.
std::string random_bytes(std::size_t n);
// Uniform random text over [A-Za-z0-9] (rejection sampling, no modulo bias).
std::string random_alnum(std::size_t n);
// Uniform random text over [A-Za-z].
std::string random_letters(std::size_t n);
// Random (version 4) UUID in canonical lower-case form.
std::string uuid_v4();
bool is_uuid(std::string_view s);

std::string base64url_encode(std::string_view bytes);  // no padding
std::string base64_encode(std::string_view bytes);     // standard alphabet, padded
std::optional<std::string> base64url_decode(std::string_view text);  // canonical only: no padding, unused bits zero
std::optional<std::string> base64_decode(std::string_view text);     // standard alphabet, padding optional

std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view data);
// Comparison whose time does not depend on where the texts differ.
bool constant_time_equal(std::string_view a, std::string_view b);

bool is_valid_utf8(std::string_view s);

}  // namespace kivo::server
