/*
 * Turns a pair of JWT strings into a Session by reading the claims in their middle parts, without
 * touching the signature. Session::restore sends each non-empty token through claims_of, which
 * splits, decodes and validates it, then copies single claims out with text_claim and time_claim.
 * A failed check throws before a Session is returned, so callers do not see a half-filled one.
 */
#include "engine/net/session.hpp"
#include "common/json_depth.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "engine/net/encoding.hpp"

namespace engine::net {

namespace {

// For "a.b.c" the dots are at 1 and 3, so the payload is the one character at 2. A missing second
// dot or an extra third one is refused. Requiring a numeric "exp" here means time_claim's fallback
// of 0 is not used for an expiry.
nlohmann::json claims_of(std::string_view token, const char* which) {
  auto first = token.find('.');
  auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    throw SessionError(std::string(which) + " is not a JWT (expected three dot-separated parts)");
  std::string payload;
  try {
    payload = base64url_decode(token.substr(first + 1, second - first - 1));
  } catch (const std::invalid_argument& e) {
    throw SessionError(std::string(which) + " payload is not base64url: " + e.what());
  }
  auto claims = common::parse_json_bounded<nlohmann::json>(payload);
  if (!claims.is_object()) throw SessionError(std::string(which) + " payload is not a JSON object");
  auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number())
    throw SessionError(std::string(which) + " has no numeric \"exp\" claim");
  return claims;
}

std::string text_claim(const nlohmann::json& claims, const char* key) {
  auto it = claims.find(key);
  return it != claims.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t time_claim(const nlohmann::json& claims, const char* key) {
  auto it = claims.find(key);
  if (it == claims.end() || !it->is_number()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  // A fractional time out of the integer range would be undefined to convert; clamp it.
  const double d = it->get<double>();
  // The negated comparisons also catch NaN, which fails every ordered comparison. In-range values
  // are truncated, so 12.9 becomes 12.
  if (!(d > -9.0e18)) return -9'000'000'000'000'000'000;
  if (!(d < 9.0e18)) return 9'000'000'000'000'000'000;
  return static_cast<std::int64_t>(d);
}

}  // namespace

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Session Session::restore(std::string token, std::string refresh_token, bool created) {
  Session s;
  auto claims = claims_of(token, "session token");
  s.user_id_ = text_claim(claims, "uid");
  s.username_ = text_claim(claims, "usn");
  s.expire_time_ = time_claim(claims, "exp");
  s.issued_at_ = time_claim(claims, "iat");
  if (auto vrs = claims.find("vrs"); vrs != claims.end() && vrs->is_object()) {
    // Values that are not strings are kept as their JSON text, so 7 is stored as "7".
    for (auto& [k, v] : vrs->items())
      s.vars_[k] = v.is_string() ? v.get<std::string>() : v.dump();
  }
  if (!refresh_token.empty())
    s.refresh_expire_time_ = time_claim(claims_of(refresh_token, "refresh token"), "exp");
  // The tokens are moved last because claims_of reads them through views.
  s.token_ = std::move(token);
  s.refresh_token_ = std::move(refresh_token);
  s.created_ = created;
  return s;
}

}  // namespace engine::net
