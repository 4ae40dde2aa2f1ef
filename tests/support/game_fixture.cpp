/*
 * Runs a whole game inside one gtest case. SetUp() prepares a home folder and a log capture,
 * launch() makes the game on first need, sign_in() or start_game() brings the world up, and
 * TearDown() undoes it all. Frames go through step(), which moves the fixture's clock and the game
 * by the same amount, so waits are counted in frames and not in real time.
 */
#include "tests/support/game_fixture.hpp"

#include <algorithm>
#include <chrono>
#include <random>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>

#include "engine/async/scheduler.hpp"
#include "engine/scene/scene.hpp"

namespace kivo::testing {

namespace {
// The process id and a random number keep test processes that run side by side out of each other's
// folders.
std::filesystem::path fresh_home() {
    std::random_device rd;
    auto dir = std::filesystem::temp_directory_path() /
               ("kivo-scenario-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    return dir;
}
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines;

protected:
    // Takes the bare message, without time or level, and copies it, since the payload is a view
    // that holds only during the call. base_sink holds its mutex around this.
    void sink_it_(const spdlog::details::log_msg& msg) override { lines.emplace_back(msg.payload.data(), msg.payload.size()); }
    void flush_() override {}
};
}  // namespace

void GameFixture::SetUp() {
    home = fresh_home();
    auto sink = std::make_shared<CaptureSink>();
    spdlog::default_logger()->sinks().push_back(sink);
    log_sink_ = sink;
}

std::vector<std::string> GameFixture::logs() const {
    return static_cast<CaptureSink*>(log_sink_.get())->lines;
}

bool GameFixture::logged(std::string_view text) const {
    for (auto& l : static_cast<CaptureSink*>(log_sink_.get())->lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

void GameFixture::TearDown() {
    // The game goes first, so that its last log lines still have the sink and its files still have
    // their folder.
    game_.reset();
    auto& sinks = spdlog::default_logger()->sinks();
    // The default logger is shared by the whole process; a sink left in it would go on collecting
    // the lines of later tests.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), std::static_pointer_cast<spdlog::sinks::sink>(
                                                             std::static_pointer_cast<CaptureSink>(log_sink_))),
                sinks.end());
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

core::GameOptions GameFixture::options() {
    core::GameOptions o;
    o.home = home;
    o.screen = {1080, 1920};
    auto srv = server;
    o.make_client = [srv](const server::Endpoint&) { return std::static_pointer_cast<server::ServerApi>(srv); };
    o.make_wallet = [this] { return wallet.ports(); };
    o.make_notification_sink = [this] {
        auto s = std::make_unique<engine::platform::RecordingSink>();
        // A plain pointer beside the game's ownership: it is good only while the game lives.
        notifications_sink = s.get();
        return std::unique_ptr<engine::platform::NotificationSink>(std::move(s));
    };
    // Notifications fire by the fixture's game clock, so 5 s are 300 frames.
    o.notification_clock = [this] {
        // A fixed start, 438000 hours after the clock's epoch, makes the times the same in every
        // run.
        return std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 50) +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(
                   std::chrono::duration<double>(clock_seconds));
    };
    o.on_ecs_startup = [this](core::EcsStartup& e) {
        if (on_ecs_startup) on_ecs_startup(e);
    };
    return o;
}

core::Game& GameFixture::launch() {
    // Options are read only when the game is made; later calls return the same game.
    if (!game_) game_ = std::make_unique<core::Game>(options());
    return *game_;
}

bool GameFixture::game_started() { return game_ && game_->connection().GameStarted(); }

void GameFixture::step(int frames) {
    launch();
    for (int i = 0; i < frames; ++i) {
        // The clock moves first, so a notification due in this frame sees the frame's own time.
        clock_seconds += kDt;
        game_->step(kDt);
    }
}

// Adding 0.5 rounds to the nearest frame: 0.1 s gives 6 even if the division comes out just under
// it.
void GameFixture::run_for(double seconds) { step(static_cast<int>(seconds / kDt + 0.5)); }

bool GameFixture::step_until(const std::function<bool()>& pred, double seconds) {
    launch();
    int frames = static_cast<int>(seconds / kDt + 0.5);
    // The condition is tested before each frame, so one that already holds costs no frame. It is
    // called again for the result and should have no side effects.
    for (int i = 0; i < frames && !pred(); ++i) step();
    return pred();
}

bool GameFixture::click(std::string_view widget, bool then_step) {
    launch();
    bool ok = game_->click(widget);
    if (ok && then_step) step();
    return ok;
}

void GameFixture::sign_in() {
    launch();
    ASSERT_TRUE(click("CallAutorizationMetamask")) << "the sign-in button is not on screen";
    ASSERT_TRUE(step_until([this] { return game_started(); }, 10)) << "the game did not start after sign-in";
    step();  // the first frame of the started game: EcsStartup runs its start-up
}

void GameFixture::start_game() {
    launch();
    auto& n = game_->connection();
    n.Sessions() = server->issue_session();
    for (engine::scene::Object* o : {n.refs().autorizationObject, n.refs().autorizationField})
        if (o) o->set_active(false);
    ASSERT_NE(n.refs().ecsStartup, nullptr);
    n.refs().ecsStartup->set_active(true);
    step();
}

engine::ecs::World& GameFixture::world() {
    engine::ecs::World* w = game_ ? game_->world() : nullptr;
    // gtest reports the exception as a failure of the running test.
    if (!w) throw std::logic_error("no world: the game has not started (call sign_in() or start_game())");
    return *w;
}

}  // namespace kivo::testing
