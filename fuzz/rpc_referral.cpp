// The referral link texts: the sign-in one and the form-encoded check.
#include "fuzz/server_fixture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kivo::fuzz::fuzz_rpcs(data, size, {"rpcaddreferal", "rpccheckreferallink", "rpcgetreferallink", "rpcgetreferalscount"});
}
