// The sign-in RPCs callable with the public HTTP key.
#include "fuzz/server_fixture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kivo::fuzz::fuzz_rpcs(data, size, {"getnonce", "rpctest"});
}
