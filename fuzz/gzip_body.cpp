// Request bodies sent with Content-Encoding: gzip, inflated within the body limit.
#include <cstdint>
#include <string_view>

#include "backend/api/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto out = kivo::server::wire::gunzip(body, 4096);
    if (out.text && out.text->size() > 4096) __builtin_trap();  // never past the limit
    if (out.text && out.too_large) __builtin_trap();
    return 0;
}
