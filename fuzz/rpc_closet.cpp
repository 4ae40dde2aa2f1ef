// The closet's switcher: {"Type": category, "Direction": step}.
#include "fuzz/server_fixture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kivo::fuzz::fuzz_rpcs(data, size, {"rpcchangeclothincloset", "rpcgetnft"});
}
