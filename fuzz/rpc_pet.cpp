// The pet's payloads: decimal changes to the bars and characteristics, and the readings.
#include "fuzz/server_fixture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kivo::fuzz::fuzz_rpcs(data, size, {"rpcchangemood", "rpcchangesatiety", "rpcchangefatigue", "rpcchangephysicalactivity", "rpcchangestrength", "rpcchangeagility", "rpcchangestamina", "rpcchangeintellect", "rpcgetkivostate", "rpcgetkivocharacteristics"});
}
