#pragma once
// Text encodings the wire needs: Basic auth, JWT payloads, URL parts and form bodies.
#include <string>
#include <string_view>

namespace engine::net {

std::string base64_encode(std::string_view bytes);

// Accepts base64url or standard base64, with or without '=' padding.
// Throws std::invalid_argument on characters outside the alphabet or an impossible length.
std::string base64url_decode(std::string_view text);

// Percent-encodes everything but RFC 3986 unreserved characters (safe for a path
// segment or a query value).
std::string url_encode(std::string_view text);

// application/x-www-form-urlencoded: like url_encode, but a space becomes '+'.
std::string form_url_encode(std::string_view text);

}  // namespace engine::net
