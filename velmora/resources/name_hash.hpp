#pragma once
// The name hash that values every generated enumeration member: two djb2-style accumulators
// over the UTF-16 code units (even positions into h1, odd into h2), stopping at the end or at
// the first zero unit; result h1 + h2 * 0x5D588B65 modulo 2^32 as a signed 32-bit number.
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

constexpr std::int32_t name_hash(std::u16string_view units) {
    std::uint32_t h1 = 5381, h2 = 5381;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t u = units[i];
        if (u == 0) break;
        if (i % 2 == 0) h1 = (h1 * 33u) ^ u;
        else h2 = (h2 * 33u) ^ u;
    }
    return static_cast<std::int32_t>(h1 + h2 * 1566083941u);
}

// UTF-8 text as UTF-16 code units (a malformed byte becomes U+FFFD).
std::u16string utf16(std::string_view utf8);

inline std::int32_t name_hash(std::string_view utf8) { return name_hash(utf16(utf8)); }

}  // namespace velmora
