// A player with a perfect memory: the headless game against a real kivo-server and kivo-wallet
// signs in, opens Memory and plays a whole game by looking at the faces the cards show (each
// face it has seen is remembered), then waits for the coins on screen to include the reward.
// Screenshots of the start panel, a stage with two faces shown and the win window go to --shots.
//
//   kivo-memory-player --server URL --wallet URL --home DIR --shots DIR [--log FILE]
// Prints "memory player: won, reward R, coins A -> B" and exits 0; 1 on any failure.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "client/app/game.hpp"
#include "client/core/ecs_startup.hpp"
#include "client/memory/components.hpp"
#include "client/server/nakama_connection.hpp"
#include "client/pet/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/renderer.hpp"
#include "engine/scene/assets.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/sprite.hpp"
#include "engine/ui/event_system.hpp"

namespace {

using namespace kivo;
using engine::ecs::Include;

constexpr double kDt = 1.0 / 60.0;
constexpr const char* kUi = "Game/Memory/Content/MemoryUi";

[[noreturn]] void fail(const std::string& why) {
    spdlog::error("memory player: {}", why);
    std::fprintf(stderr, "memory player: FAIL: %s\n", why.c_str());
    std::exit(1);
}

// Unlike a player that polls the screen and retries, this one expects each step to succeed: a wait
// that runs out ends the run. The renderer is a reference because screenshots are part of every
// run.
struct Player {
    core::Game& game;
    engine::render::SdlRenderer& renderer;
    std::filesystem::path shots;
    // t counts game seconds; paced_until is the game time up to which frames are held to real
    // speed. Starting at -1, it leaves frames unpaced until the network is first busy.
    double t = 0, paced_until = -1;
    const engine::scene::Sprite* back = engine::scene::load_sprite("UI/CardBack");

    void step() {
        const auto start = std::chrono::steady_clock::now();
        game.step(kDt);
        t += kDt;
        // The server answers in wall time: frames around a request last a real 1/60 s.
        if (game.network_busy()) paced_until = t + 0.2;
        // Each busy frame extends the pacing by 0.2 s, about 12 frames. Outside that window and
        // the sign-in, frames run as fast as they can, so game seconds may pass quicker than real
        // ones.
        if (t < paced_until || game.connection().IsAutorization()) {
            const auto end = start + std::chrono::microseconds(16667);
            for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
                // With no request in flight there is nothing to wake up for, so the rest of the
                // frame is slept through in one go.
                if (!game.network_busy()) {
                    std::this_thread::sleep_until(end);
                    break;
                }
                game.wait_network(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()) + 1);
            }
        }
    }
    // Returns only when the condition holds, so the code after a call can rely on it. The limit is
    // in game seconds, and the text in what completes the failure message.
    template <class F>
    void until(F&& done, double seconds, const char* what) {
        const double end = t + seconds;
        while (!done()) {
            if (t > end) fail(std::string("timed out waiting for ") + what);
            step();
        }
    }
    void wait(double seconds) {
        const double end = t + seconds;
        while (t < end) step();
    }
    void shot(const char* name) {
        renderer.draw(game.layout());
        const auto path = (shots / name).string();
        // A screenshot that cannot be written fails the run.
        if (!renderer.write_png(path)) fail("cannot write " + path);
        spdlog::info("memory player: screenshot {}", path);
    }
    engine::scene::Object* find(const std::string& path) {
        engine::scene::Object* o = game.find(path);
        if (!o) fail("no " + path + " in the scene");
        return o;
    }
    bool shown(const std::string& path) { return find(path)->active_in_hierarchy(); }
    // Tries up to 30 times with a frame after each miss, about half a second of game time. It does
    // not report whether a click landed; the until() that follows each call in main() shows that.
    void press(engine::scene::Object* o, const char* what) {
        for (int i = 0; i < 30 && !game.events().click(*o); ++i) step();  // a panel may still fade in
        spdlog::info("memory player: pressed {}", what);
    }
    engine::ecs::World& world() { return *game.ecsStartup().world(); }
    std::string coins() {
        auto& w = world();
        for (auto e : w.filter<Include<pet::DisplaySoftComponent>>())
            if (auto* o = w.pool<pet::DisplaySoftComponent>().get(e).Output; o && o->text) return o->text->content;
        return "";
    }
    // play_stage() uses this to pace its moves: 0 means the table is at rest, and below 2 means
    // another card may be taken.
    int engaged() { return static_cast<int>(world().filter<Include<memory::CardComponent, pet::ActiveMarker>>().size()); }
    const std::vector<engine::scene::Object*>& cards() { return game.ecsStartup().activeCards().cards; }

    // One stage: remember every face seen; take a known pair when there is one.
    void play_stage(int stage) {
        // Keyed by position in cards(), so the order of that list must not change during a stage.
        // Both collections are local, and each stage therefore starts with nothing remembered.
        std::map<int, const engine::scene::Sprite*> seen;
        std::set<int> matched;
        bool two_faces_shot = false;
        const int n = static_cast<int>(cards().size());
        spdlog::info("memory player: stage {} with {} cards", stage, n);
        // Gives null while the back is showing, which lets look() wait for the card to turn.
        auto face_of = [&](int i) -> const engine::scene::Sprite* {
            const engine::scene::Sprite* s = cards()[static_cast<std::size_t>(i)]->image->sprite;
            return s == back ? nullptr : s;
        };
        // Waits until fewer than two cards are engaged, so a third is not clicked while a pair is
        // still being settled.
        auto take = [&](int i) {
            until([&] { return engaged() < 2; }, 10, "a free hand");
            if (!game.events().click(*cards()[static_cast<std::size_t>(i)])) fail("card " + std::to_string(i) + " is not on screen");
        };
        // Must follow take() on the same card: the face is recorded only once it is on screen, and
        // waiting for a card nobody turned would time out.
        auto look = [&](int i) {
            until([&] { return face_of(i) != nullptr; }, 5, "a face");
            seen[i] = face_of(i);
        };
        // Needs i to be in seen already, since seen[i] would otherwise add an empty entry. Both
        // uses meet this: one walks over seen, the other comes after look(a).
        auto partner = [&](int i) -> int {
            for (auto [j, s] : seen)
                if (j != i && s == seen[i] && !matched.count(j)) return j;
            return -1;
        };
        // Lowest position neither seen nor matched, or -1 if there is none. Passing -1 as except
        // rules nothing out.
        auto unknown = [&](int except) -> int {
            for (int j = 0; j < n; ++j)
                if (!seen.count(j) && !matched.count(j) && j != except) return j;
            return -1;
        };
        until([&] { return engaged() == 0; }, 5, "the cards to be dealt");
        // Twelve cards make six pairs, and the loop ends after the sixth match. The count is kept
        // here from the faces, not read from the game.
        const int pairs = n / 2;
        int found = 0;
        while (found < pairs) {
            until([&] { return engaged() == 0; }, 10, "the previous move to end");
            int a = -1;
            // Prefers a pair known in full. With 0 and 2 showing A and 1 showing B, it stops at 0,
            // and partner(0) then gives 2 as the second card.
            for (auto [i, s] : seen)
                if (!matched.count(i) && partner(i) >= 0) { a = i; break; }
            if (a < 0) a = unknown(-1);
            // Cannot happen while faces come in pairs: once all the remaining cards have been
            // seen, one of them must have a partner.
            if (a < 0) fail("no card left to take");
            take(a);
            look(a);
            // Asked only after a has been looked at, because a newly turned face may match one
            // seen earlier. Otherwise the second pick goes to an unseen card, to learn one more
            // face.
            int b = partner(a);
            if (b < 0) b = unknown(a);
            if (b < 0) fail("no second card to take");
            // Runs a frame between the two clicks, so the game can handle the first before take()
            // checks engaged() for the second.
            step();
            take(b);
            look(b);
            if (stage == 3 && !two_faces_shot) {
                wait(0.6);  // both turned over
                shot("memory_stage.png");
                two_faces_shot = true;
            }
            // The same sprite pointer means a pair. Matched positions are then skipped by
            // partner() and unknown(). After a miss both faces stay in seen for later moves.
            if (seen[a] == seen[b]) {
                matched.insert(a);
                matched.insert(b);
                ++found;
            }
            step();
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> server, wallet, log;
    std::filesystem::path home, shots = ".";
    // Reads flags in pairs; the i + 1 bound keeps argv[i + 1] within the arguments.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string f = argv[i], v = argv[i + 1];
        if (f == "--server") server = v;
        else if (f == "--wallet") wallet = v;
        else if (f == "--home") home = v;
        else if (f == "--shots") shots = v;
        else if (f == "--log") log = v;
        else {
            std::fprintf(stderr, "usage: kivo-memory-player --server URL --wallet URL --home DIR --shots DIR [--log FILE]\n");
            return 64;
        }
    }
    if (!server || !wallet) {
        std::fprintf(stderr, "kivo-memory-player: --server and --wallet are required\n");
        return 64;
    }
    if (log) spdlog::set_default_logger(spdlog::basic_logger_mt("player", *log, true));
    spdlog::flush_on(spdlog::level::info);

    core::GameOptions options;
    const auto defaults = engine::scene::assets_root() / "client" / "kivo.toml";
    if (std::filesystem::exists(defaults)) options.settings.load_file(defaults);
    // Comes after the defaults file is loaded, so the command line wins.
    options.settings.apply_server_url(*server);
    options.settings.walletUrl = *wallet;
    options.home = home;
    options.screen = {1080, 1920};
    auto renderer = engine::render::SdlRenderer::headless(1080, 1920);
    core::Game game(std::move(options));
    Player p{game, *renderer, shots};

    p.wait(0.3);
    if (!game.click("CallAutorizationMetamask")) fail("the sign-in button is not on screen");
    p.until([&] { return game.connection().GameStarted(); }, 20, "the sign-in");
    p.until([&] { return !p.coins().empty() && p.coins() != "0"; }, 5, "the coins");
    p.wait(1);
    // Read before the game starts, as the base for the final check. std::stol needs the text to
    // begin with a number, which is why the wait above rules out an empty one.
    const long before = std::stol(p.coins());
    if (!game.click("OpenMemory")) fail("the Memory corner is not on screen");
    p.wait(0.6);
    p.shot("memory_start.png");
    p.press(p.find("Game/Memory/Content/StartPanel/Panel/PlayButton"), "Play");
    p.until([&] { return p.shown(kUi) && !p.cards().empty(); }, 5, "the first stage");

    // The number of stages is not fixed here: the loop ends at the win window, or through fail()
    // on a loss or a timeout.
    for (int stage = 1;; ++stage) {
        p.wait(0.2);
        p.play_stage(stage);
        // Any of the three outcomes ends the wait. The lines below then sort them: a loss fails, a
        // win leaves the loop, and what remains is the button to the next stage.
        p.until([&] { return p.shown(std::string(kUi) + "/NextButton") || p.shown(std::string(kUi) + "/EndGame/WinWindow") ||
                             p.shown(std::string(kUi) + "/EndGame/LoseWindow"); },
                5, "the stage's end");
        if (p.shown(std::string(kUi) + "/EndGame/LoseWindow")) fail("lost at stage " + std::to_string(stage));
        if (p.shown(std::string(kUi) + "/EndGame/WinWindow")) break;
        p.press(p.find(std::string(kUi) + "/NextButton"), "the next stage");
        // The label must have moved on too: after stage 2 it has to read "3". Otherwise
        // play_stage() could start on the old table and count the wrong cards.
        p.until([&] { return p.engaged() == 0 && !p.shown(std::string(kUi) + "/NextButton") &&
                             p.find(std::string(kUi) + "/Hud/Stage/DisplayRoundNumber")->text->content ==
                                 std::to_string(stage + 1); },
                5, "the next stage's cards");
    }
    const std::string reward = p.find(std::string(kUi) + "/EndGame/WinWindow/Reward/RewardWin")->text->content;
    // With 1200 coins before and a reward of 50, the display must read exactly "1250". The
    // comparison is on text, so a different number format would time out as well.
    const long expected = before + std::stol(reward);
    p.until([&] { return p.coins() == std::to_string(expected); }, 5, "the coins to include the reward");
    p.wait(2.2);  // the reward token's flight
    p.shot("memory_win.png");
    std::printf("memory player: won, reward %s, coins %ld -> %s\n", reward.c_str(), before, p.coins().c_str());
    return 0;
}
