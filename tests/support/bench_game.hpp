#pragma once
// The game in process for benchmarks: the real scene with the scripted server and wallet in a
// throw-away home, started past sign-in (as a scenario test's start_game()).
//
//   kivo::testing::BenchGame g("rooms");
//   g.server->on("rpcGetKivoState", Reply::text(...));
//   g.start(120);                       // activate the world, then 120 frames of start-up
//   for (auto _ : state) g.game->step(kivo::testing::BenchGame::kDt);
#include <filesystem>
#include <memory>
#include <string>

#include "client/app/game.hpp"
#include "tests/support/scripted_server.hpp"

namespace kivo::testing {

struct BenchGame {
    static constexpr double kDt = 1.0 / 60.0;
    std::shared_ptr<ScriptedServer> server = std::make_shared<ScriptedServer>();
    ScriptedWallet wallet;
    std::filesystem::path home;
    std::unique_ptr<core::Game> game;

    // Makes the game on the sign-in screen; `tag` names its home folder.
    explicit BenchGame(const std::string& tag);
    ~BenchGame();
    // A fresh session, the world active, then `frames` frames of start-up.
    void start(int frames);
};

}  // namespace kivo::testing
