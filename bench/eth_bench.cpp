// Costs on the sign-in path: the server recovers one signature per login; the wallet signs one.
#include <benchmark/benchmark.h>

#include "engine/eth/eth.hpp"

using namespace engine::eth;

namespace {
const auto kKey = PrivateKey::from_hex("0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80");
const std::string kMessage = build_siwe_message(
    eip1193_siwe("kivo.local", "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266", "Q1w2E3r4T5y6U7i8"));

void BM_Keccak256(benchmark::State& s) {
    std::string data(static_cast<size_t>(s.range(0)), 'k');
    for (auto _ : s) benchmark::DoNotOptimize(keccak256(data));
    s.SetBytesProcessed(s.iterations() * s.range(0));
}
BENCHMARK(BM_Keccak256)->Arg(32)->Arg(256)->Arg(4096);

void BM_SignPersonal(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(sign_personal(kKey, kMessage));
}
BENCHMARK(BM_SignPersonal);

void BM_RecoverPersonal(benchmark::State& s) {
    const std::string sig = sign_personal(kKey, kMessage);
    for (auto _ : s) benchmark::DoNotOptimize(recover_personal(kMessage, sig));
}
BENCHMARK(BM_RecoverPersonal);

void BM_VerifySignIn(benchmark::State& s) {
    // What the server does per login: rebuild the message from the vars and recover the signer.
    const std::string sig = sign_personal(kKey, kMessage);
    for (auto _ : s) {
        auto m = build_siwe_message(siwe_from_auth_vars("0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266", "example_uri",
                                                        "kivo.local", "Some statement", "123456789",
                                                        "Q1w2E3r4T5y6U7i8"));
        benchmark::DoNotOptimize(recover_personal(m, sig));
    }
}
BENCHMARK(BM_VerifySignIn);
}  // namespace

BENCHMARK_MAIN();
