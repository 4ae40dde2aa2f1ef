// Figures on screen follow the server after what changes them there: the ticket counter after a
// game's start spends one and after an operator grants some, the characteristics row after a fight.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/pet/components.hpp"
#include "engine/ecs/events.hpp"
#include "client/app/game.hpp"
#include "engine/scene/object.hpp"
#include "engine/ui/layout.hpp"
#include "tests/support/game_fixture.hpp"

namespace kivo::testing {
namespace {

using engine::ecs::Include;

class Figures : public GameFixture {
protected:
    int tickets = 3, strength = 5;
    void SetUp() override {
        GameFixture::SetUp();
        server->on("rpcGetTutorialStep", Reply::text("\"End\""));
        server->on("rpcGetTicketCount", Reply::fn([this](const std::string&) { return std::to_string(tickets); }));
        server->on("rpcGetKivoCharacteristics", Reply::fn([this](const std::string&) {
                       return R"({"Strength":)" + std::to_string(strength) + R"(,"Agility":1,"Stamina":1,"Intellect":1})";
                   }));
        server->on("rpcTakeCard", Reply::hang());
    }
    // Every ticket counter of the scene (the living room's and the shop's) shows n.
    bool counters_show(int n) {
        auto& pool = world().pool<pet::TicketsDIsplayComponent>();
        bool any = false;
        for (auto e : world().filter<Include<pet::TicketsDIsplayComponent>>()) {
            const engine::scene::Object* o = pool.get(e).DisplayCountTickets;
            if (!o || !o->text || o->text->content != std::to_string(n)) return false;
            any = true;
        }
        return any;
    }
    std::string strength_shown() {
        auto& pool = world().pool<pet::DisplayCharacteristicsComponent>();
        for (auto e : world().filter<Include<pet::DisplayCharacteristicsComponent>>()) return pool.get(e).Strength->text->content;
        return "";
    }
};

TEST_F(Figures, TheTicketCounterFollowsASpendAndAGrant) {
    // A tired pet fights on a ticket: the server spends it in rpcStartGame.
    server->on("rpcStartGame", Reply::fn([this](const std::string&) {
                   --tickets;
                   return std::string("true");
               }));
    start_game();
    ASSERT_TRUE(step_until([&] { return counters_show(3); }, 2));
    ASSERT_TRUE(click("OpenTraining"));
    ASSERT_TRUE(click("OnStartTraining"));
    EXPECT_TRUE(step_until([&] { return counters_show(2); }, 1)) << "the spent ticket still shows";
    EXPECT_EQ(find("Overlay/Toast/Text")->text->content, "Ticket used: 2 tickets left");
    tickets = 7;  // an operator grants four
    EXPECT_TRUE(step_until([&] { return counters_show(7); }, 10)) << "the granted tickets never show";
}

TEST_F(Figures, TheCharacteristicsRowFollowsAFight) {
    server->on("rpcStartGame", Reply::text("true"));
    server->on("rpcCheckEndTraining", Reply::fn([this](const std::string&) {
                   strength = 6;  // the win raised it
                   return std::string("25");
               }));
    start_game();
    run_for(0.5);
    ASSERT_NE(strength_shown(), "6");
    ASSERT_TRUE(click("OpenTraining"));
    ASSERT_TRUE(click("OnStartTraining"));
    run_for(0.5);
    // The fight ends (given up, here): the server is asked how it ended.
    engine::ecs::emit_widget_event(world(), engine::ecs::EventKind::Click, "OnEndTraining", nullptr, {0, 0});
    ASSERT_TRUE(step_until([&] { return server->count("rpcCheckEndTraining") > 0; }, 2));
    EXPECT_TRUE(step_until([&] { return strength_shown() == "6"; }, 2)) << "the row waits for its refresh icon";

    strength = 8;  // and on leaving a mini-game
    ASSERT_TRUE(click("OnDampingFromTraining"));
    EXPECT_TRUE(step_until([&] { return strength_shown() == "8"; }, 2));
}

}  // namespace
}  // namespace kivo::testing

namespace kivo::testing {
namespace {

// Light when idle: with nothing changing on screen, the living room is drawn about once a second
// (the gate's keep-alive), not every frame; a change is drawn at once.
TEST_F(Figures, AnIdleRoomIsDrawnOnlyWhenSomethingChanges) {
    server->on("rpcGetKivoState", Reply::text(R"({"Fatigue":80,"Satiety":80,"Mood":80,"Physical":80})"));
    server->on("rpcGetSoftValuta", Reply::text(R"({"coins":100})"));
    server->on("rpcGetHardValuta", Reply::text(R"({"gems":5})"));
    start_game();
    run_for(3);  // the first readings and their count-ups settle
    engine::ui::RedrawGate gate;
    double now = 0;
    game().set_present([&](core::Game& g) { (void)gate.due(g.layout(), now); });
    for (int i = 0; i < 240; ++i) {  // 4 s of an idle room, polls and all
        now += kDt;
        step();
    }
    EXPECT_LE(gate.draws(), 5u) << "of 240 idle frames";
    const auto before = gate.draws();
    tickets = 9;  // a change on screen is drawn
    ASSERT_TRUE(step_until([&] { return counters_show(9); }, 5));
    now += kDt;
    step();
    EXPECT_GT(gate.draws(), before);
}

}  // namespace
}  // namespace kivo::testing
