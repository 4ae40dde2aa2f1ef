// The composition root: nothing runs before sign-in, the schedule's same-frame and
// next-frame pairs, teardown.
#include <gtest/gtest.h>

#include "client/shared/shared_objects.hpp"
#include "engine/ecs/events.hpp"
#include "engine/ecs/systems.hpp"
#include "engine/platform/paths.hpp"
#include "tests/support/game_fixture.hpp"

namespace kivo::testing {
namespace {

struct Counts {
    int inits = 0, runs = 0, destroys = 0;
    bool had_shared = false;
};

struct ProbeSystem : engine::ecs::System {
    explicit ProbeSystem(Counts& c) : c(&c) {}
    void init(engine::ecs::Systems& s) override {
        ++c->inits;
        c->had_shared = s.find_shared<server::NakamaConnection>() && s.find_shared<server::NotificationService>() &&
                        s.find_shared<core::ActiveCards>() && s.find_shared<core::NoEnergyNotification>() &&
                        s.shared<core::NoEnergyNotification>().object &&
                        s.shared<server::NakamaConnection>().GameStarted();
    }
    void run(engine::ecs::Systems&) override { ++c->runs; }
    void destroy(engine::ecs::Systems&) override { ++c->destroys; }
    Counts* c;
};

// Two requests a handler adds: one for a consumer further down, one for a consumer above it.
struct LaterRequest {
    int frame = 0;
};
struct EarlierRequest {
    int frame = 0;
};
int g_frame = 0;

struct ProbeInput : engine::ecs::UiSystem {
    void init(engine::ecs::Systems& s) override {
        world = &s.world();
        on(engine::ecs::EventKind::Click, "ProbeButton", &ProbeInput::OnClickProbe);
    }
    void OnClickProbe() {
        engine::ecs::Entity e = world->new_entity();
        world->pool<LaterRequest>().add(e).frame = g_frame;
        world->pool<EarlierRequest>().add(e).frame = g_frame;
    }
    engine::ecs::World* world = nullptr;
};

template <class Request>
struct Consumer : engine::ecs::System {
    explicit Consumer(std::vector<std::pair<int, int>>& seen) : seen(&seen) {}
    void init(engine::ecs::Systems& s) override { filter = &s.world().filter<engine::ecs::Include<Request>>(); }
    void run(engine::ecs::Systems& s) override {
        auto& pool = s.world().pool<Request>();
        for (engine::ecs::Entity e : *filter) {
            seen->emplace_back(pool.get(e).frame, g_frame);  // (added in, handled in)
            pool.del(e);
        }
    }
    std::vector<std::pair<int, int>>* seen;
    engine::ecs::Filter* filter = nullptr;
};

// The probes' records outlive the game (its teardown still reports to them).
class Core : public GameFixture {
protected:
    Counts counts;
    std::vector<std::pair<int, int>> later, earlier;
};

TEST_F(Core, NoSystemIsInitialisedOrRunBeforeSignIn) {
    on_ecs_startup = [this](core::EcsStartup& e) {
        e.set_schedule([this](engine::ecs::Systems& s) { s.emplace<ProbeSystem>(counts); });
    };
    launch();
    run_for(3);
    EXPECT_EQ(counts.inits, 0);
    EXPECT_EQ(counts.runs, 0);
    EXPECT_EQ(game().world(), nullptr);
    sign_in();
    EXPECT_EQ(counts.inits, 1);
    EXPECT_TRUE(counts.had_shared);  // every shared object, and a signed-in connection, at init
    const int runs = counts.runs;
    EXPECT_GE(runs, 1);
    step(10);
    EXPECT_EQ(counts.runs, runs + 10);
    EXPECT_EQ(counts.inits, 1);
}

// Players' preferences, tokens and saves stay in the folders named "kivo" they have always used.
TEST_F(Core, TheGameNamesItsFoldersKivo) {
    launch();
    EXPECT_EQ(engine::platform::app_name(), "kivo");
}

TEST_F(Core, HandlerRequestsAreSeenSameFrameFurtherDownAndNextFrameAbove) {
    on_ecs_startup = [this](core::EcsStartup& e) {
        e.set_schedule([this](engine::ecs::Systems& s) {
            s.emplace<Consumer<EarlierRequest>>(earlier);  // stands above the handler, like 42 before 43
            s.emplace<ProbeInput>();
            s.emplace<Consumer<LaterRequest>>(later);  // like 6 before 10-12, 21 before 22-30
        });
    };
    start_game();
    g_frame = 100;
    engine::ecs::emit_widget_event(world(), engine::ecs::EventKind::Click, "ProbeButton", nullptr, {});
    step();
    g_frame = 101;
    step();
    EXPECT_EQ(later, (std::vector<std::pair<int, int>>{{100, 100}}));
    EXPECT_EQ(earlier, (std::vector<std::pair<int, int>>{{100, 101}}));
    // The event itself is gone after the frame's run.
    EXPECT_TRUE(world().filter<engine::ecs::Include<engine::ecs::WidgetEvent>>().empty());
}

TEST_F(Core, TeardownTwiceAndUpdateAfterTeardownDoNothing) {
    on_ecs_startup = [this](core::EcsStartup& e) {
        e.set_schedule([this](engine::ecs::Systems& s) { s.emplace<ProbeSystem>(counts); });
    };
    start_game();
    auto& ecs = game().ecsStartup();
    ecs.Teardown();
    EXPECT_EQ(counts.destroys, 1);
    EXPECT_EQ(ecs.world(), nullptr);
    EXPECT_EQ(ecs.systems(), nullptr);
    ecs.Teardown();
    const int runs = counts.runs;
    ecs.Update();
    step(3);
    EXPECT_EQ(counts.runs, runs);
    EXPECT_EQ(counts.destroys, 1);
    ecs.Start();  // started once already: no second start-up
    EXPECT_EQ(counts.inits, 1);
}

TEST_F(Core, TheGameScheduleStartsOnTheRealScene) {
    sign_in();
    ASSERT_NE(game().ecsStartup().systems(), nullptr);
    EXPECT_TRUE(game().ecsStartup().systems()->initialized());
    step(30);  // a second of frames with every landed system
}

}  // namespace
}  // namespace kivo::testing
