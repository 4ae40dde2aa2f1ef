// One frame of the game on the sign-in screen and in the started game: the scripted server
// answers at once, no window; with and without drawing into an off-screen 540x960 surface.
#include <benchmark/benchmark.h>

#include <spdlog/spdlog.h>

#include <filesystem>

#include "client/app/game.hpp"
#include "client/server/nakama_connection.hpp"
#include "engine/render/renderer.hpp"
#include "engine/scene/object.hpp"
#include "tests/support/scripted_server.hpp"

namespace {

// Builds a headless game on a scripted server and wallet and times single steps of 1/60 s, with
// and without a present callback that draws the layout. The constructor fills in the options,
// makes the game and, when asked for a started one, connects the wallet, clicks the sign-in button
// and steps until the connection reports the start, all before timing begins.
struct Rig {
    std::shared_ptr<kivo::testing::ScriptedServer> server = std::make_shared<kivo::testing::ScriptedServer>();
    kivo::testing::ScriptedWallet wallet;
    std::filesystem::path home = std::filesystem::temp_directory_path() / ("kivo-bench-" + std::to_string(::getpid()));
    std::unique_ptr<kivo::core::Game> game;

    explicit Rig(bool started) {
        spdlog::set_level(spdlog::level::off);
        kivo::core::GameOptions o;
        o.home = home;
        o.screen = {540, 960};
        auto srv = server;
        o.make_client = [srv](const kivo::server::Endpoint&) {
            return std::static_pointer_cast<kivo::server::ServerApi>(srv);
        };
        o.make_wallet = [this] { return wallet.ports(); };
        o.make_notification_sink = [] { return std::make_unique<engine::platform::RecordingSink>(); };
        server->on("rpcGetKivoState", kivo::testing::Reply::text(R"({"Mood":50,"Satiety":50,"Fatigue":50,"PhysicalActivity":50})"));
        game = std::make_unique<kivo::core::Game>(std::move(o));
        if (started) {
            wallet.connected = true;
            game->click("CallAutorizationMetamask");
            // Gives up after 120 steps, 2 seconds of game time, so a start that never comes cannot
            // hang the benchmark.
            for (int i = 0; i < 120 && !game->connection().GameStarted(); ++i) game->step(1.0 / 60);
        }
    }
    ~Rig() {
        // The game is destroyed before its home directory is removed and while the wallet its
        // options point to still exists. The error code overload keeps a failed removal from
        // throwing out of the destructor.
        game.reset();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
};

// Argument 0 stays on the sign-in screen and 1 plays on from the start; the label names which.
void BM_Frame(benchmark::State& state) {
    Rig rig(state.range(0) != 0);
    for (auto _ : state) rig.game->step(1.0 / 60);
    state.SetLabel(state.range(0) ? "game started" : "sign-in screen");
}
BENCHMARK(BM_Frame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_FrameDrawn(benchmark::State& state) {
    Rig rig(state.range(0) != 0);
    auto r = engine::render::SdlRenderer::headless(540, 960);
    rig.game->set_present([&](kivo::core::Game& g) { r->draw(g.layout()); });
    for (auto _ : state) rig.game->step(1.0 / 60);
    state.SetLabel(state.range(0) ? "game started, drawn" : "sign-in screen, drawn");
}
BENCHMARK(BM_FrameDrawn)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
