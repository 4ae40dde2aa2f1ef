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
#include "tests/support/scripted_server.hpp"

namespace {

using kivo::testing::Reply;
using kivo::testing::ScriptedServer;
using kivo::ecs::Include;

constexpr double kDt = 1.0 / 60.0;

struct Stage {
    std::shared_ptr<ScriptedServer> server = std::make_shared<ScriptedServer>();
    kivo::testing::ScriptedWallet wallet;
    std::filesystem::path home;
    std::unique_ptr<kivo::core::Game> game;
    int next = 0;

    Stage() {
        // Quiet: thousands of card clicks, and the other rooms' calls this script does not answer.
        spdlog::set_level(spdlog::level::critical);
        home = std::filesystem::temp_directory_path() / ("kivo-memory-bench-" + std::to_string(std::random_device{}()));
        server->on("rpcGetKivoState", Reply::text(R"({"Fatigue":64,"Satiety":60,"Mood":72,"Physical":40})"));
        server->on("rpcGetSoftValuta", Reply::text(R"({"coins":120})"));
        server->on("rpcGetHardValuta", Reply::text(R"({"gems":7})"));
        server->on("startmemoryrpc", Reply::text("true"));
        server->on("rpcCheckEndGame", Reply::text("-1"));
        server->on("startstagerpc", Reply::text(R"({"NumberRows":6,"NumberColumns":6,"Time":100000})"));
        // Neighbours never match: every move is a mismatch, turned over and back.
        server->on("getcardrpc", Reply::fn([](const std::string& i) { return std::to_string(std::stoi(i) % 18); }));
        kivo::core::GameOptions o;
        o.home = home;
        auto srv = server;
        o.make_client = [srv](const kivo::server::Endpoint&) {
            return std::static_pointer_cast<kivo::server::ServerApi>(srv);
        };
        o.make_wallet = [this] { return wallet.ports(); };
        o.make_notification_sink = [] { return std::make_unique<kivo::platform::RecordingSink>(); };
        game = std::make_unique<kivo::core::Game>(std::move(o));
        auto& n = game->connection();
        n.Sessions() = server->issue_session();
        for (auto* obj : {n.refs().autorizationObject, n.refs().autorizationField})
            if (obj) obj->set_active(false);
        n.refs().ecsStartup->set_active(true);
        for (int i = 0; i < 30; ++i) game->step(kDt);
        game->click("OpenMemory");
        game->step(kDt);
        game->click("PlayButton");
        for (int i = 0; i < 120; ++i) game->step(kDt);
    }
    ~Stage() {
        game.reset();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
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
