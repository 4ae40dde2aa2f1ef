/*
 * Normalises the client's text and converts it to objects or bounded integers, throwing RpcError
 * code 3 for input the converters refuse. Unwrapping one layer of JSON string encoding comes
 * first; the converters then work on the plain text and do no unwrapping themselves.
 */
#include "backend/game/payload.hpp"

#include <charconv>
#include <string>

#include "common/json_depth.hpp"

namespace kivo::server {

using json = nlohmann::json;

namespace {
std::string quoted_start(std::string_view text) {
    return "\"" + std::string(text.substr(0, 32)) + (text.size() > 32 ? "...\"" : "\"");
}
std::string range_text(std::int64_t lo, std::int64_t hi) { return std::to_string(lo) + ".." + std::to_string(hi); }
}  // namespace

std::string client_payload(std::string_view sent) {
    auto trimmed = [](std::string_view t) {
        const auto first = t.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos) return std::string_view();
        return t.substr(first, t.find_last_not_of(" \t\r\n") - first + 1);
    };
    std::string text(sent);
    const auto t = trimmed(sent);
    // The size test keeps a lone quote mark from counting as both ends. If the parse fails, the
    // text stays as sent.
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
        // A string holds no nesting, so parsing it cannot go deep.
        json j = json::parse(t.begin(), t.end(), nullptr, false);
        if (j.is_string()) text = j.get<std::string>();
    }
    // Checked after unwrapping, so an encoded "{ }" becomes empty just like a raw one. Other text
    // is returned with its outer whitespace intact.
    const auto body = trimmed(text);
    if (body.size() >= 2 && body.front() == '{' && body.back() == '}' && trimmed(body.substr(1, body.size() - 2)).empty())
        return {};
    return text;
}

json payload_object(std::string_view payload, std::string_view form) {
    // Depth is measured on the raw text, before any tree is built from it.
    if (!common::json_depth_ok(payload))
        throw RpcError{3, "Payload nests deeper than " + std::to_string(common::kMaxJsonDepth) + " levels"};
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // gets the same error as a wrong type.
    json j = json::parse(payload.begin(), payload.end(), nullptr, false);
    if (!j.is_object()) throw RpcError{3, "Expected " + std::string(form)};
    return j;
}

std::int64_t int_member(const json& obj, std::string_view key, std::int64_t lo, std::int64_t hi) {
    const std::string name(key);
    auto it = obj.find(name);
    const std::string label = "\"" + name + "\"";
    // A literal too large for 64 bits is parsed as floating point, so it is refused here, as 3.0
    // is.
    if (it == obj.end() || !it->is_number_integer()) throw RpcError{3, label + " must be an integer"};
    // An unsigned value above INT64_MAX would read back as a negative one.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(hi))
        throw RpcError{3, label + " must be in " + range_text(lo, hi)};
    const auto v = it->get<std::int64_t>();
    if (v < lo || v > hi) throw RpcError{3, label + " must be in " + range_text(lo, hi)};
    return v;
}

std::int64_t decimal_payload(std::string_view payload, std::int64_t lo, std::int64_t hi, std::string_view what) {
    std::string_view p = payload;
    // from_chars accepts no leading plus, so one is dropped first.
    if (!p.empty() && p.front() == '+') p.remove_prefix(1);
    std::int64_t v = 0;
    const char* end = p.data() + p.size();
    // A minus is allowed only if no plus was dropped: "-7" starts its digits at 1, while "+-7"
    // starts at 0 and fails on the minus.
    const std::size_t first_digit = !p.empty() && p.front() == '-' && payload.front() != '+' ? 1 : 0;
    // Refuses empty text and a bare sign. A 25-digit number passes and gets the range error below,
    // but text over 40 characters gets the format error.
    const bool digits_only = p.size() > first_digit && p.size() <= 40 &&
                             p.find_first_not_of("0123456789", first_digit) == std::string_view::npos;
    if (!digits_only)
        throw RpcError{3, "Expected " + std::string(what) + " as a decimal integer, got " + quoted_start(payload)};
    auto [ptr, ec] = std::from_chars(p.data(), end, v);
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && (v < lo || v > hi)))
        throw RpcError{3, std::string(what) + " must be in " + range_text(lo, hi)};
    if (ec != std::errc() || ptr != end)
        throw RpcError{3, "Expected " + std::string(what) + " as a decimal integer, got " + quoted_start(payload)};
    return v;
}

}  // namespace kivo::server
