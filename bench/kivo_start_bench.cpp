// kivo's cold start through Velmora's loading scene, headless: from making the game to the end
// of its first frame (the loading screen), and on to the sign-in screen being shown. The scripted
// server answers at once; the first-frame figure is the one to keep under 150 ms.
#include <benchmark/benchmark.h>

#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>

#include "client/app/game.hpp"
#include "engine/scene/scene.hpp"
#include "tests/support/scripted_server.hpp"

namespace {

kivo::core::GameOptions options(const std::filesystem::path& home, kivo::testing::ScriptedWallet& wallet,
                                const std::shared_ptr<kivo::testing::ScriptedServer>& server) {
    kivo::core::GameOptions o;
    o.home = home;
    o.through_velmora = true;
    o.make_client = [server](const kivo::server::Endpoint&) { return std::static_pointer_cast<kivo::server::ServerApi>(server); };
    o.make_wallet = [&wallet] { return wallet.ports(); };
    o.make_notification_sink = [] { return std::make_unique<engine::platform::RecordingSink>(); };
    return o;
}

void BM_ColdStartFirstFrame(benchmark::State& state) {
    spdlog::set_level(spdlog::level::off);
    const auto home = std::filesystem::temp_directory_path() / ("kivo-start-bench-" + std::to_string(::getpid()));
    auto server = std::make_shared<kivo::testing::ScriptedServer>();
    kivo::testing::ScriptedWallet wallet;
    double to_signin_ms = 0, first_ms = -1;
    int runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto game = std::make_unique<kivo::core::Game>(options(home, wallet, server));
        game->step(1.0 / 60);
        state.PauseTiming();
        const auto first = std::chrono::steady_clock::now();
        if (first_ms < 0) first_ms = std::chrono::duration<double, std::milli>(first - t0).count();  // the cold one
        for (int i = 0; i < 120 && !game->game_scene_loaded(); ++i) game->step(1.0 / 60);
        to_signin_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first).count();
        ++runs;
        game.reset();
        state.ResumeTiming();
    }
    state.counters["then_to_signin_ms"] = runs ? to_signin_ms / runs : 0;
    state.counters["cold_first_frame_ms"] = first_ms;
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}
BENCHMARK(BM_ColdStartFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
