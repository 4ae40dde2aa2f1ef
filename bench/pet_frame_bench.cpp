// The client's frame with the living room loaded and its three polling loops running against a
// scripted server: the schedule's run alone (the systems of every frame), and the whole
// headless frame (events, replies, schedule, tweens, layout) for scale.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>

#include "client/app/game.hpp"
#include "client/core/ecs_startup.hpp"
#include "client/server/nakama_connection.hpp"
#include "engine/platform/notifications.hpp"
#include "engine/scene/object.hpp"
#include "tests/support/bench_game.hpp"
#include "tests/support/scripted_server.hpp"

namespace {

using kivo::testing::Reply;
using kivo::testing::ScriptedServer;

constexpr double kDt = kivo::testing::BenchGame::kDt;

// The living room past start-up: the zero requests answered, the loops in their steady rhythm.
struct Room : kivo::testing::BenchGame {
    Room() : BenchGame("pet") {
        server->on("rpcGetKivoState", Reply::text(R"({"Fatigue":64,"Satiety":15,"Mood":72,"Physical":40})"));
        server->on("rpcGetSoftValuta", Reply::text(R"({"coins":120})"));
        server->on("rpcGetHardValuta", Reply::text(R"({"gems":7})"));
        server->on("rpcGetTicketCount", Reply::text("3"));
        server->on("rpcGetKivoCharacteristics", Reply::text(R"({"Strength":5,"Agility":5,"Stamina":5,"Intellect":5})"));
        for (const char* id : {"rpcChangeMood", "rpcChangeSatiety", "rpcChangeFatigue", "rpcChangePhysicalActivity",
                               "rpcChangeStrength", "rpcChangeAgility", "rpcChangeStamina", "rpcChangeIntellect"})
            server->on(id, Reply::text("5"));
        start(120);
    }
};

// The schedule's run only: each iteration is one frame; the frame's other steps run untimed.
void BM_LivingRoomScheduleRun(benchmark::State& state) {
    Room room;
    auto& ecs = room.game->ecsStartup();
    for (auto _ : state) {
        room.game->step(kDt);  // replies land, loops resume, the schedule runs once here too
        const auto t0 = std::chrono::steady_clock::now();
        ecs.Update();
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["rpcs_per_frame"] = benchmark::Counter(static_cast<double>(room.server->calls.size()),
                                                          benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LivingRoomScheduleRun)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The whole headless frame without drawing.
void BM_LivingRoomFrame(benchmark::State& state) {
    Room room;
    for (auto _ : state) room.game->step(kDt);
}
BENCHMARK(BM_LivingRoomFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
