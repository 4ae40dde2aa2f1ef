// The sign-in message rebuilt from the fields a client sends (NUL-separated here) and the
// signature recovered over it; the same bytes read as a whole message a client hands over, and
// as an RFC 3339 time.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/eth/eth.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (auto m = engine::eth::parse_siwe_message(all, &error)) {
        // What the reader accepts, the builder writes back into something the reader accepts again.
        const auto again = engine::eth::parse_siwe_message(engine::eth::build_siwe_message(*m));
        if (!again || engine::eth::build_siwe_message(*again) != engine::eth::build_siwe_message(*m)) __builtin_trap();
        (void)engine::eth::rfc3339_seconds(m->expiration_time);
    }
    if (auto t = engine::eth::rfc3339_seconds(all.substr(0, 40)); t && (*t < -62167219200 - 86400 || *t > 253402300800 + 86400)) __builtin_trap();

    std::vector<std::string_view> f;
    std::string_view rest = all;
    while (f.size() < 6) {
        const auto nul = rest.find('\0');
        f.push_back(rest.substr(0, nul));
        if (nul == std::string_view::npos) {
            rest = {};
            break;
        }
        rest.remove_prefix(nul + 1);
    }
    f.resize(6);
    const auto message = engine::eth::build_siwe_message(engine::eth::siwe_from_auth_vars(f[0], f[1], f[2], f[3], f[4], f[5]));
    (void)engine::eth::recover_personal(message, rest);
    return 0;
}
