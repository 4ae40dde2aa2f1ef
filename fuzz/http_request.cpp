// The HTTP/1.1 request reader the connections use: headers, bodies, limits, repeated fields.
#include <cstdint>
#include <string_view>

#include "common/http/server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto parsed = common::http::parse_request(bytes, 4096);
    if (parsed.request && parsed.refusal) __builtin_trap();  // one outcome only
    return 0;
}
