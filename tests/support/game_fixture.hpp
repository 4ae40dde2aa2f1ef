#pragma once
// Scenario-test fixture: the real game scene, headless, with the scripted server and wallet,
// a recording notification sink and a temporary home. Frames advance at a fixed 1/60 s.
//
//   class PetTest : public kivo::testing::GameFixture {};
//   TEST_F(PetTest, Feeds) {
//       server->on("rpcGetKivoState", Reply::text(R"({...})"));
//       sign_in();                    // or start_game() to skip the wallet
//       ASSERT_TRUE(click("EatFood"));
//       step();
//       EXPECT_EQ(server->count("rpcEatFood"), 1);
//       auto& pool = world().pool<SatietyComponent>();
//   }
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/app/game.hpp"
#include "client/core/ecs_startup.hpp"
#include "client/server/nakama_connection.hpp"
#include "client/server/notification_service.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/notifications.hpp"
#include "engine/platform/preferences.hpp"
#include "engine/scene/object.hpp"
#include "tests/support/scripted_server.hpp"

namespace kivo::testing {

class GameFixture : public ::testing::Test {
public:
    static constexpr double kDt = 1.0 / 60.0;

    std::shared_ptr<ScriptedServer> server = std::make_shared<ScriptedServer>();
    ScriptedWallet wallet;
    engine::platform::RecordingSink* notifications_sink = nullptr;  // owned by the game
    std::filesystem::path home;
    // Game time of the fixture's notification clock (it follows the frames).
    double clock_seconds = 0;

    void SetUp() override;
    void TearDown() override;

    // Options used by launch(); tweak before it.
    core::GameOptions options();
    // Loads the game scene (the sign-in screen). Called by sign_in()/start_game() if needed.
    core::Game& launch();
    // Presses "CallAutorizationMetamask" and steps until the game root is active (fails the
    // test after 10 s of game time).
    void sign_in();
    // Activates the game root directly with a fresh session (no wallet, no sign-in calls).
    void start_game();

    void step(int frames = 1);
    void run_for(double seconds);
    // Steps until pred() holds or `seconds` of game time pass; returns pred().
    bool step_until(const std::function<bool()>& pred, double seconds = 10);
    // Clicks the first active widget of that name; the event is handled in the next frame,
    // which this steps. False when the widget is not there.
    bool click(std::string_view widget, bool then_step = true);

    core::Game& game() { return *game_; }
    server::NakamaConnection& nakama() { return game_->connection(); }
    engine::ecs::World& world();  // fails the test before sign-in
    engine::scene::Object* find(std::string_view path) { return game_->find(path); }
    engine::platform::Preferences& prefs() { return game_->preferences(); }
    bool game_started();

    // Log lines written since SetUp (message text only).
    std::vector<std::string> logs() const;
    bool logged(std::string_view text) const;  // some line contains text

    // Called with each EcsStartup before it starts (to swap its schedule).
    std::function<void(core::EcsStartup&)> on_ecs_startup;

protected:
    std::unique_ptr<core::Game> game_;
    std::shared_ptr<void> log_sink_;
};

}  // namespace kivo::testing
