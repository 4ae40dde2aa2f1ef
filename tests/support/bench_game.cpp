/*
 * Brings a whole game up on a scripted server and wallet, in a randomly named temporary folder.
 * The constructor makes the game, and start() must follow to give it a session and activate its
 * world, without sign-in calls.
 */
#include "tests/support/bench_game.hpp"

#include <random>
#include <system_error>

#include "client/core/ecs_startup.hpp"
#include "client/server/nakama_connection.hpp"
#include "engine/platform/notifications.hpp"
#include "engine/scene/object.hpp"

namespace kivo::testing {

BenchGame::BenchGame(const std::string& tag) {
    home = std::filesystem::temp_directory_path() / ("kivo-" + tag + "-bench-" + std::to_string(std::random_device{}()));
    core::GameOptions o;
    o.home = home;
    auto srv = server;
    // The game shares ownership of the server, so later scripting through the member reaches it.
    o.make_client = [srv](const server::Endpoint&) { return std::static_pointer_cast<server::ServerApi>(srv); };
    o.make_wallet = [this] { return wallet.ports(); };
    o.make_notification_sink = [] { return std::make_unique<engine::platform::RecordingSink>(); };
    game = std::make_unique<core::Game>(std::move(o));
}

BenchGame::~BenchGame() {
    // The game is destroyed before its folder is removed.
    game.reset();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

void BenchGame::start(int frames) {
    auto& n = game->connection();
    n.Sessions() = server->issue_session();
    for (auto* obj : {n.refs().autorizationObject, n.refs().autorizationField})
        if (obj) obj->set_active(false);
    n.refs().ecsStartup->set_active(true);
    for (int i = 0; i < frames; ++i) game->step(kDt);
}

}  // namespace kivo::testing
