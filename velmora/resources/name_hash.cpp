/*
 * Decodes UTF-8 into the UTF-16 units that name_hash consumes, replacing undecodable bytes one at
 * a time so that decoding carries on after them.
 */
#include "velmora/resources/name_hash.hpp"

namespace velmora {

std::u16string utf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 0x6 || (c >> 4) == 0xE || (c >> 3) == 0x1E) {
            len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
            std::uint32_t v = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
            // A sequence cut short by the end of the text fails here, before a byte past the end
            // is read.
            bool ok = i + len <= s.size();
            for (std::size_t k = 1; ok && k < len; ++k) {
                const unsigned char d = static_cast<unsigned char>(s[i + k]);
                if ((d >> 6) != 0x2) ok = false;
                else v = (v << 6) | (d & 0x3F);
            }
            // On failure only the lead byte is consumed, so the next byte is decoded afresh.
            if (ok) cp = v;
            else len = 1;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += len;
    }
    return out;
}

}  // namespace velmora
