#pragma once
// JSON from outside is checked for nesting before it becomes a tree: a tree nested tens of
// thousands deep overflows the stack when it is copied or destroyed, whatever the parser did.
// Every reader of outside JSON (server payloads, the wallet's JSON-RPC, the client's replies)
// parses through parse_json_bounded.
#include <cstddef>
#include <string_view>

namespace common {

// No message of the game, the wallet or the server nests anywhere near this deep.
inline constexpr std::size_t kMaxJsonDepth = 64;

// False when an array or object in `text` opens deeper than max_depth. Only brackets outside
// strings count; the text need not be valid JSON (the parser judges that).
constexpr bool json_depth_ok(std::string_view text, std::size_t max_depth = kMaxJsonDepth) noexcept {
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
        case '"': in_string = true; break;
        case '[':
        case '{':
            if (++depth > max_depth) return false;
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return true;
}

// Json::parse without exceptions, refusing too deep a text: a discarded value for either failure
// (check with is_discarded(); json_depth_ok tells the two apart for an error message).
template <class Json>
Json parse_json_bounded(std::string_view text, std::size_t max_depth = kMaxJsonDepth) {
    if (!json_depth_ok(text, max_depth)) return Json(Json::value_t::discarded);
    return Json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace common
