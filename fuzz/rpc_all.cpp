// Every registered RPC, areas added later included, with any payload.
#include "fuzz/server_fixture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto ids = kivo::fuzz::ServerFixture::get().registry.ids();
    return kivo::fuzz::fuzz_rpcs(data, size, ids);
}
