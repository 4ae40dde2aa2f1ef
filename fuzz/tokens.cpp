// Session tokens as a client sends them, and the canonical base64url underneath (one spelling per
// byte string: whatever decodes must encode back to the same text).
#include <cstdint>
#include <string_view>

#include "backend/auth/crypto.hpp"
#include "backend/auth/jwt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kivo::server;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto bytes = base64url_decode(text); bytes && base64url_encode(*bytes) != text) __builtin_trap();
    (void)verify_token(text, "fuzzkey", 1000);
    static TokenCache cache("fuzzkey", 1024, 1 << 20);
    (void)cache.verify(text, 1000);
    // A token of ours with the input in its claims verifies back to the same claims.
    if (is_valid_utf8(text)) {
        TokenClaims c{"00000000-0000-4000-8000-000000000000", "00000000-0000-4000-8000-000000000001",
                      std::string(text), {{"v", std::string(text)}}, 2000, 1000};
        auto v = verify_token(sign_token(c, "fuzzkey"), "fuzzkey", 1000);
        if (v.status != TokenStatus::Valid || v.claims.usn != c.usn || v.claims.vrs != c.vrs) __builtin_trap();
    }
    return 0;
}
