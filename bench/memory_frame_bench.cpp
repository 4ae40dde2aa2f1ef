// The client's schedule run during a 6x6 Memory stage with two cards turning over and back
// (a scripted server deals the faces), and the whole headless frame for scale.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "client/app/game.hpp"
#include "client/core/ecs_startup.hpp"
#include "client/memory/components.hpp"
#include "client/pet/components.hpp"
#include "client/server/nakama_connection.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/notifications.hpp"
#include "engine/scene/object.hpp"
#include "engine/ui/event_system.hpp"
#include "tests/support/bench_game.hpp"
#include "tests/support/scripted_server.hpp"

namespace {

using kivo::testing::Reply;
using kivo::testing::ScriptedServer;
using engine::ecs::Include;

constexpr double kDt = kivo::testing::BenchGame::kDt;

struct Stage : kivo::testing::BenchGame {
    int next = 0;

    Stage() : BenchGame("memory") {
        // Quiet: thousands of card clicks, and the other rooms' calls this script does not answer.
        spdlog::set_level(spdlog::level::critical);
        server->on("rpcGetKivoState", Reply::text(R"({"Fatigue":64,"Satiety":60,"Mood":72,"Physical":40})"));
        server->on("rpcGetSoftValuta", Reply::text(R"({"coins":120})"));
        server->on("rpcGetHardValuta", Reply::text(R"({"gems":7})"));
        server->on("startmemoryrpc", Reply::text("true"));
        server->on("rpcCheckEndGame", Reply::text("-1"));
        server->on("startstagerpc", Reply::text(R"({"NumberRows":6,"NumberColumns":6,"Time":100000})"));
        // Neighbours never match: every move is a mismatch, turned over and back.
        server->on("getcardrpc", Reply::fn([](const std::string& i) { return std::to_string(std::stoi(i) % 18); }));
        start(30);
        game->click("OpenMemory");
        game->step(kDt);
        game->click("PlayButton");
        for (int i = 0; i < 120; ++i) game->step(kDt);
    }
    // Keeps two cards in play: when none is engaged, takes the next two.
    void keep_turning() {
        auto& w = *game->ecsStartup().world();
        if (!w.filter<Include<kivo::memory::CardComponent, kivo::pet::ActiveMarker>>().empty()) return;
        auto& cards = game->ecsStartup().activeCards().cards;
        if (cards.size() != 36) return;
        game->events().click(*cards[static_cast<std::size_t>(next)]);
        game->events().click(*cards[static_cast<std::size_t>(next + 1)]);
        next = (next + 2) % 36;
    }
};

void BM_MemoryStageScheduleRun(benchmark::State& state) {
    Stage stage;
    auto& ecs = stage.game->ecsStartup();
    if (ecs.activeCards().cards.size() != 36) state.SkipWithError("the 6x6 stage was not dealt");
    for (auto _ : state) {
        stage.keep_turning();
        stage.game->step(kDt);
        const auto t0 = std::chrono::steady_clock::now();
        ecs.Update();
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["getcard_per_frame"] = benchmark::Counter(static_cast<double>(stage.server->count("getcardrpc")),
                                                             benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MemoryStageScheduleRun)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_MemoryStageFrame(benchmark::State& state) {
    Stage stage;
    for (auto _ : state) {
        stage.keep_turning();
        stage.game->step(kDt);
    }
}
BENCHMARK(BM_MemoryStageFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
