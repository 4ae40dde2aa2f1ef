/*
 * Builds token strings that Session::restore accepts, from claims given as JSON text or as an
 * expiry with a user id and name.
 */
#pragma once
// Unsigned JWT-shaped tokens for tests; the client reads claims and never checks signatures.
#include <string>

#include "engine/net/encoding.hpp"

namespace engine::net::testing {

// Drops the padding and swaps the two characters that differ in the URL alphabet: "YQ==" becomes
// "YQ".
inline std::string base64url_nopad(const std::string& s) {
  std::string b = base64_encode(s);
  while (!b.empty() && b.back() == '=') b.pop_back();
  for (char& c : b) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return b;
}

inline std::string make_token(const std::string& claims_json) {
  return base64url_nopad(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url_nopad(claims_json) +
         ".c2ln";
}

// "iat" is set an hour before exp, so 10000 gives 6400. The uid and usn go into the JSON unescaped
// and must not hold quotes or backslashes.
inline std::string make_token(long long exp, const std::string& uid = "u-1",
                              const std::string& usn = "player") {
  return make_token(R"({"tid":"t-1","uid":")" + uid + R"(","usn":")" + usn +
                    R"(","exp":)" + std::to_string(exp) + R"(,"iat":)" +
                    std::to_string(exp - 3600) + "}");
}

}  // namespace engine::net::testing
