// The sign-in message rebuilt from the fields a client sends (NUL-separated here) and the
// signature recovered over it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/eth/eth.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string_view> f;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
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
