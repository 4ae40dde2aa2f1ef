// Coroutine resumption through the scheduler, and heap allocations per frame in steady
// state (operations looping on delays allocate nothing after they start).
#include <benchmark/benchmark.h>

#include "bench/ecs_alloc_counter.hpp"
#include "engine/async/async.hpp"

using namespace engine::async;

namespace {

void BM_PumpLoopingOperations(benchmark::State& state) {
    const int n = int(state.range(0));
    Scheduler s;
    Scope scope;
    long long resumes = 0;
    auto ticker = [&](int i) -> Task<> {
        for (;;) {
            if (i % 2)
                co_await next_frame(s);
            else
                co_await delay(1.0 / 120, s);
            ++resumes;
        }
    };
    for (int i = 0; i < n; ++i) spawn(scope, ticker(i));
    for (int i = 0; i < 10; ++i) s.pump(1.0 / 60, 1.0 / 60);
    const long long before = kivo::bench::allocations();
    resumes = 0;
    for (auto _ : state) s.pump(1.0 / 60, 1.0 / 60);
    state.counters["allocs_per_frame"] = double(kivo::bench::allocations() - before) / double(state.iterations());
    state.counters["ns_per_resume"] =
        benchmark::Counter(double(resumes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PumpLoopingOperations)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
