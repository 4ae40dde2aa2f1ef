// A patient player on a bad network: the headless game, pointed at kivo-lossy-proxy in front of a
// real kivo-server, plays a whole Memory game and then a whole Training fight by looking at the
// screen only (faces it has seen, buttons it may press). Every game must end (won or lost) within
// its bound; a board that stops answering is a failure. At the end it prints the coins on screen.
//
//   kivo-lossy-player --server URL --wallet URL --home DIR [--log FILE] [--stage-bound S] [--shots DIR]
// Prints "lossy player: memory <won|lost> ... fight <won|lost> ... coins N" and exits 0; 1 when a
// game got stuck.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "client/app/game.hpp"
#include "client/core/ecs_startup.hpp"
#include "client/memory/components.hpp"
#include "client/pet/components.hpp"
#include "client/server/nakama_connection.hpp"
#include "client/training/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/renderer.hpp"
#include "engine/scene/assets.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/sprite.hpp"
#include "engine/ui/event_system.hpp"

namespace {

using namespace kivo;
using engine::ecs::Exclude;
using engine::ecs::Include;
using Clock = std::chrono::steady_clock;

// Game time per frame. step() gives each frame about the same span of wall time, so bounds counted
// in t come close to real seconds.
constexpr double kDt = 1.0 / 60.0;
constexpr const char* kUi = "Game/Memory/Content/MemoryUi";
constexpr const char* kRoom = "Game/Training/Content/TrainingRoom";

// Ends the process with status 1 through std::exit, which skips the destructors of main's locals.
// As it does not return, callers carry on without an error path.
[[noreturn]] void fail(const std::string& why) {
    spdlog::error("lossy player: {}", why);
    std::fprintf(stderr, "lossy player: FAIL: %s\n", why.c_str());
    std::exit(1);
}

// Holds a reference to the game and a plain pointer to the renderer, so both must outlive it. The
// renderer is null when no --shots was given.
struct Player {
    core::Game& game;
    engine::render::SdlRenderer* renderer;
    std::filesystem::path shots;
    // Seconds of game time, moved on by step() alone; the deadlines below are measured against it.
    double t = 0;
    // Compared by pointer with the sprite a card shows: the same pointer means face down.
    const engine::scene::Sprite* back = engine::scene::load_sprite("UI/CardBack");

    // Frames in real time: the server's clocks (a stage's deadline) run in wall time.
    void step() {
        // Taken before game.step(), so the frame's own work counts towards its 16.667 ms. A frame
        // that overruns is not made up for later.
        const auto end = Clock::now() + std::chrono::microseconds(16667);
        game.step(kDt);
        t += kDt;
        while (Clock::now() < end) {
            // The cast drops fractions, so 7.6 ms left becomes 7 and is passed on as 8. The
            // surrounding loop reads the clock again, so a wait that returns early does not
            // shorten the frame.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (game.network_busy()) game.wait_network(static_cast<int>(left) + 1);
            else std::this_thread::sleep_until(end);
        }
    }
    void wait(double seconds) {
        const double end = t + seconds;
        while (t < end) step();
    }
    template <class F>
    bool until(F&& done, double seconds) {
        // done() is tested before each frame: a condition that already holds costs no step, and
        // one met by the very last step still counts. A timeout returns false, so the caller
        // chooses between failing and trying again.
        const double end = t + seconds;
        while (!done()) {
            if (t > end) return false;
            step();
        }
        return true;
    }
    void shot(const char* name) {
        if (!renderer || shots.empty()) return;
        renderer->draw(game.layout());
        renderer->write_png((shots / name).string());
    }
    // A missing path ends the run, so the result can be dereferenced at once. It also means
    // shown() and interactable() treat a wrong path as a failure, not as "hidden".
    engine::scene::Object* find(const std::string& path) {
        engine::scene::Object* o = game.find(path);
        if (!o) fail("no " + path + " in the scene");
        return o;
    }
    bool shown(const std::string& path) { return find(path)->active_in_hierarchy(); }
    engine::ecs::World& world() { return *game.ecsStartup().world(); }
    std::string coins() {
        // Takes the first display entity that has an output with text, and gives an empty string
        // while there is none. main() waits for that to pass before it starts a game.
        auto& w = world();
        for (auto e : w.filter<Include<pet::DisplaySoftComponent>>())
            if (auto* o = w.pool<pet::DisplaySoftComponent>().get(e).Output; o && o->text) return o->text->content;
        return "";
    }
    const std::vector<engine::scene::Object*>& cards() { return game.ecsStartup().activeCards().cards; }
    // Counts card entities that carry ActiveMarker. memory() reads it as the state of the move: 0
    // for none taken, 1 for waiting on a second card, 2 for a pair being settled.
    int engaged() { return static_cast<int>(world().filter<Include<memory::CardComponent, pet::ActiveMarker>>().size()); }
    bool interactable(const std::string& path) {
        auto* o = find(path);
        return o->active_in_hierarchy() && o->button && o->button->interactable;
    }

    // Memory to its end; "won" or "lost".
    std::string memory(double stage_bound) {
        if (!game.click("OpenMemory")) fail("the Memory corner is not on screen");
        wait(0.6);
        // Bounds all the attempts together: each presses Play and waits up to 4 s, so there is
        // room for about fifteen.
        const double start_by = t + 60;
        while (!(shown(kUi) && !cards().empty())) {  // a lost start reply: press Play again
            if (t > start_by) fail("Memory never started");
            game.events().click(*find("Game/Memory/Content/StartPanel/Panel/PlayButton"));
            // The result is dropped because the enclosing loop tests the same condition and
            // presses again if it does not hold.
            until([&] { return shown(kUi) && !cards().empty(); }, 4);
        }
        std::map<engine::scene::Object*, const engine::scene::Sprite*> seen;  // a card's face, once shown
        std::string stage_shown;
        double deadline = t + stage_bound;
        for (;;) {
            // The end windows are looked at before the deadline, so a game that has just finished
            // is reported as finished and not as stuck.
            if (shown(std::string(kUi) + "/EndGame/WinWindow")) return "won";
            if (shown(std::string(kUi) + "/EndGame/LoseWindow")) return "lost";
            const std::string stage = find(std::string(kUi) + "/Hud/Stage/DisplayRoundNumber")->text->content;
            if (stage != stage_shown) {
                stage_shown = stage;
                // Faces are remembered per card object and hold for one stage only; kept any
                // longer, they could send the player after pairs that are not on the new table.
                seen.clear();
                // The bound is per stage, not per game: with the default, each new stage number
                // gives another 120 s.
                deadline = t + stage_bound;
                spdlog::info("lossy player: stage {}", stage);
            }
            if (t > deadline) fail("Memory stage " + stage + " is stuck");
            if (shown(std::string(kUi) + "/NextButton")) {
                // If this press has no effect the button is still there on the next pass and is
                // pressed again. The stage's deadline keeps running until the number on screen
                // changes.
                game.events().click(*find(std::string(kUi) + "/NextButton"));
                wait(0.5);
                continue;
            }
            for (auto* c : cards())
                if (c->image && c->image->sprite && c->image->sprite != back) seen[c] = c->image->sprite;
            // Moves on by a single frame instead of a longer wait, so the loop above looks at the
            // faces on every frame while two cards are up.
            if (engaged() >= 2) {
                step();
                continue;
            }
            // Free cards: on the table, face down, taking clicks.
            std::vector<engine::scene::Object*> free;
            // The card already taken in this move: it no longer accepts clicks, is more than half
            // opaque and shows a face. The alpha test leaves out cards that have faded.
            engine::scene::Object* open = nullptr;
            for (auto* c : cards()) {
                if (!c->active_in_hierarchy() || !c->image) continue;
                if (c->image->raycast_target) free.push_back(c);
                else if (c->image->alpha() > 0.5f && c->image->sprite != back) open = c;  // taken, face up
            }
            // Without the open face there is nothing to match, so a second pick now would be
            // blind. The stage deadline limits this wait too.
            if (engaged() == 1 && !open) {  // its face is on its way
                step();
                continue;
            }
            engine::scene::Object* pick = nullptr;
            // Finds a free card whose remembered face is the same sprite. Testing count() first
            // keeps seen[c] from adding an empty entry for a card not yet seen.
            auto partner = [&](const engine::scene::Sprite* face, engine::scene::Object* not_this) -> engine::scene::Object* {
                for (auto* c : free)
                    if (c != not_this && seen.count(c) && seen[c] == face) return c;
                return nullptr;
            };
            if (open) pick = partner(seen.count(open) ? seen[open] : open->image->sprite, open);
            // With no card open, starts a pair known in full. If cards 1 and 3 have both shown A,
            // card 1 is taken now, and the next pass finds card 3 as its partner.
            if (!pick && !open)
                for (auto* c : free)
                    if (seen.count(c) && partner(seen[c], c)) {
                        pick = c;
                        break;
                    }
            // No known match, so turn over an unseen card: it may complete the pair, and its face
            // is remembered either way.
            if (!pick)
                for (auto* c : free)
                    if (!seen.count(c)) {
                        pick = c;
                        break;
                    }
            // Each free card has been seen and none matches. Taking one anyway keeps the game
            // moving towards an end, won or lost.
            if (!pick && !free.empty()) pick = free.front();
            if (pick) game.events().click(*pick);
            // About 21 frames for the click to show in engaged() and on the cards, since the next
            // pass decides from the screen alone.
            wait(0.35);
        }
    }

    // A whole fight to its end; "won" or "lost".
    std::string fight(double bound) {
        if (!game.click("OpenTraining")) fail("the Training corner is not on screen");
        wait(0.6);
        const double start_by = t + 60;
        while (!shown(std::string(kRoom) + "/GameInterface")) {
            if (t > start_by) fail("the fight never started");
            game.click("OnStartTraining");
            until([&] { return shown(std::string(kRoom) + "/GameInterface"); }, 4);
        }
        const double end = t + bound;
        double last_move = t;
        for (;;) {
            if (shown(std::string(kRoom) + "/EndGame/WinWindow")) return "won";
            if (shown(std::string(kRoom) + "/EndGame/LoseWindow")) return "lost";
            if (t > end) fail("the fight did not end");
            // Two limits work together: this one catches a fight that offers no move, and the one
            // above catches a fight that keeps offering moves but never ends.
            if (t - last_move > 40) fail("the fight is stuck: no move possible for 40 s");
            const std::string gi = std::string(kRoom) + "/GameInterface/";
            // Cards in the player's own hand: the bot's cards carry BotMarker and are left out.
            const auto hand = world().filter<Include<training::TrainingCardComponent, pet::ActiveMarker>,
                                             Exclude<training::BotMarker>>().size();
            // Saves up three cards before attacking while more can be drawn. With two cards and
            // TakeCard enabled it draws; with two and TakeCard disabled it attacks. Block is
            // reached only when neither of the other buttons can be pressed.
            if (interactable(gi + "Attack") && (hand >= 3 || !interactable(gi + "TakeCard"))) {
                game.click("OnStartAttackTraining");
                last_move = t;
            } else if (interactable(gi + "TakeCard")) {
                game.click("OnTakeCardTraining");
                last_move = t;
            } else if (interactable(gi + "Block") && hand >= 3) {
                game.click("OnSetBlockTraining");
                last_move = t;
            }
            // Keeps the idle time at 30 s or less while Block is disabled. With the last move at
            // 100 and t at 135, last_move becomes 105. Once Block is enabled again, at least 10 s
            // remain before the 40 s limit.
            if (!interactable(gi + "Block")) last_move = std::max(last_move, t - 30);  // the bot plays: not stuck yet
            wait(0.3);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> server, wallet, log;
    std::filesystem::path home, shots;
    double stage_bound = 120;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string f = argv[i], v = argv[i + 1];
        if (f == "--server") server = v;
        else if (f == "--wallet") wallet = v;
        else if (f == "--home") home = v;
        else if (f == "--log") log = v;
        else if (f == "--shots") shots = v;
        else if (f == "--stage-bound") stage_bound = std::stod(v);
        else {
            std::fprintf(stderr, "usage: kivo-lossy-player --server URL --wallet URL --home DIR [--log FILE] [--stage-bound S] [--shots DIR]\n");
            // Wrong usage gets a status of its own, apart from the 1 that fail() uses.
            return 64;
        }
    }
    if (!server || !wallet) {
        std::fprintf(stderr, "kivo-lossy-player: --server and --wallet are required\n");
        return 64;
    }
    // The last argument truncates an existing log. Flushing from info level up puts each such line
    // in the file at once, so the log is complete up to a failure.
    if (log) spdlog::set_default_logger(spdlog::basic_logger_mt("player", *log, true));
    spdlog::flush_on(spdlog::level::info);

    core::GameOptions options;
    const auto defaults = engine::scene::assets_root() / "client" / "kivo.toml";
    // Loaded first, so that the addresses from the command line replace the ones in the file.
    if (std::filesystem::exists(defaults)) options.settings.load_file(defaults);
    options.settings.apply_server_url(*server);
    options.settings.walletUrl = *wallet;
    options.home = home;
    options.screen = {1080, 1920};
    std::unique_ptr<engine::render::SdlRenderer> renderer;
    if (!shots.empty()) renderer = engine::render::SdlRenderer::headless(1080, 1920);
    // options is moved from here and must be filled in completely before this line.
    core::Game game(std::move(options));
    Player p{game, renderer.get(), shots};

    p.wait(0.3);
    if (!game.click("CallAutorizationMetamask")) fail("the sign-in button is not on screen");
    if (!p.until([&] { return game.connection().GameStarted(); }, 30)) fail("no sign-in");
    // An empty text or "0" counts as not loaded yet, so the account needs a balance above zero to
    // get past this point.
    if (!p.until([&] { return !p.coins().empty() && p.coins() != "0"; }, 20)) fail("no coins shown");
    p.wait(1);
    const std::string memory = p.memory(stage_bound);
    p.shot("lossy_memory_end.png");
    spdlog::info("lossy player: memory {}", memory);
    p.wait(1);
    // Leaves Memory first, because fight() fails unless the Training corner can be clicked.
    game.click("OnDampingFromMemory");
    p.wait(1);
    const std::string fight = p.fight(240);
    p.shot("lossy_fight_end.png");
    spdlog::info("lossy player: fight {}", fight);
    p.wait(1);
    game.click("OnDampingFromTraining");
    p.wait(8);  // the balance reading comes round
    // The coins are printed but not compared with anything; only a stuck game or a failed start
    // changes the exit status.
    std::printf("lossy player: memory %s, fight %s, coins %s\n", memory.c_str(), fight.c_str(), p.coins().c_str());
    return 0;
}
