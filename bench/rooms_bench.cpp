// The whole game scene (every room's part loaded) against a scripted server: the schedule's run
// per frame, and a room switch from the bar's click to the room fully shown (its 0.25 s fade
// played out), laid out and drawn each frame by the headless software renderer.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>

#include "client/app/game.hpp"
#include "client/core/ecs_startup.hpp"
#include "client/server/nakama_connection.hpp"
#include "engine/platform/notifications.hpp"
#include "engine/render/renderer.hpp"
#include "engine/scene/object.hpp"
#include "tests/support/bench_game.hpp"
#include "tests/support/scripted_server.hpp"

namespace {

using kivo::testing::Reply;
using kivo::testing::ScriptedServer;

constexpr double kDt = kivo::testing::BenchGame::kDt;

struct Game : kivo::testing::BenchGame {
    Game() : BenchGame("rooms") {
        spdlog::set_level(spdlog::level::off);  // unscripted RPCs fail and log; not what is measured
        server->on("rpcGetKivoState", Reply::text(R"({"Fatigue":64,"Satiety":55,"Mood":72,"Physical":40})"));
        server->on("rpcGetSoftValuta", Reply::text(R"({"coins":120})"));
        server->on("rpcGetHardValuta", Reply::text(R"({"gems":7})"));
        server->on("rpcGetTicketCount", Reply::text("3"));
        server->on("rpcGetKivoCharacteristics", Reply::text(R"({"Strength":5,"Agility":5,"Stamina":5,"Intellect":5})"));
        start(120);  // past start-up
    }
};

// The schedule's run only (all 54 rows that have landed), every room's entities converted.
void BM_EveryRoomScheduleRun(benchmark::State& state) {
    Game g;
    auto& ecs = g.game->ecsStartup();
    for (auto _ : state) {
        g.game->step(kDt);
        const auto t0 = std::chrono::steady_clock::now();
        ecs.Update();
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}
BENCHMARK(BM_EveryRoomScheduleRun)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Bar click to the new room fully shown: frames stepped, laid out and drawn until its fade ends.
void BM_RoomSwitch(benchmark::State& state) {
    Game g;
    auto r = engine::render::SdlRenderer::headless(1080, 1920);
    const char* rooms[][2] = {{"OpenCafe", "Game/Cafe"}, {"OpenLivingRoom", "Game/LivingRoom"}};
    int next = 0;
    long frames = 0;
    for (auto _ : state) {
        auto [widget, path] = rooms[next];
        next ^= 1;
        engine::scene::Object* room = g.game->find(path);
        g.game->click(widget);
        do {
            g.game->step(kDt);
            r->draw(g.game->layout());
            ++frames;
        } while (room->canvas_group && room->canvas_group->alpha < 1);
    }
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RoomSwitch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
