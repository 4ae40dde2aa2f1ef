#pragma once
// Reading RPC payloads: the one place areas turn the client's text into JSON and integers, so a
// too-deep document, a number out of range or a wrong type is refused the same way everywhere
// (RpcError code 3, nothing changed).
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/game/registry.hpp"

namespace kivo::server {

// The payload as every RPC reads it. Clients send either the raw text ("False", "3", "Cookie",
// {"Type":"TShirt","Direction":0}) or its JSON encoding, which is what nakama-js sends for every
// input: a JSON string stands for its content ("\"False\"" is False), and an empty object, like
// an empty body, is no payload. One level only, so a raw payload never changes meaning twice.
// The registry applies it to every call, so no RPC reads the client's text another way.
std::string client_payload(std::string_view sent);

// The payload as a JSON object; `form` names the expected shape in the error, e.g.
// "{\"Type\": category, \"Direction\": -1, 0 or 1}".
nlohmann::json payload_object(std::string_view payload, std::string_view form);

// Member `key` of `obj` as an integer in [lo, hi]. Refuses a missing member, a non-integer
// (fractions, strings, booleans) and any value outside the range, including integers past 64 bits
// that a plain get<int64_t>() would wrap.
std::int64_t int_member(const nlohmann::json& obj, std::string_view key, std::int64_t lo, std::int64_t hi);

// A decimal integer payload ("42", "-7", "+3") in [lo, hi]; `what` names it in the error.
std::int64_t decimal_payload(std::string_view payload, std::int64_t lo, std::int64_t hi, std::string_view what);

}  // namespace kivo::server
