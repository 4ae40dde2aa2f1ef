#pragma once
// The name rules of the generated enumerations: an ASCII letter followed by ASCII letters and
// digits, no two names alike (exact, case-sensitive).
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora {

constexpr bool valid_name(std::string_view s) {
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (s.empty() || !letter(s[0])) return false;
    return std::all_of(s.begin() + 1, s.end(), [&](char c) { return letter(c) || digit(c); });
}

// True when every element's name is valid; every element is examined (no early exit).
template <class List, class Name>
bool ValidateStringsBase(const List& list, Name name) {
    bool ok = true;
    for (const auto& e : list)
        if (!valid_name(std::string_view(name(e)))) ok = false;
    return ok;
}

// True when no two elements share a name.
template <class List, class Name>
bool ValidateDuplicateBase(const List& list, Name name) {
    std::unordered_map<std::string, int> groups;
    for (const auto& e : list)
        if (++groups[std::string(name(e))] > 1) return false;
    return true;
}

}  // namespace velmora
