// kivo: the game client. Windowed by default; --headless plays a fixed number of seconds of
// game time at 60 fps without a window, driven by timed clicks, taps and typing (for tests,
// screenshots and people). client/README.md describes the options.
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/app/game.hpp"
#include "client/server/nakama_connection.hpp"
#include "engine/app/frame_driver.hpp"
#include "engine/net/http_client.hpp"
#include "engine/platform/files.hpp"
#include "engine/platform/paths.hpp"
#include "engine/platform/preferences.hpp"
#include "engine/render/renderer.hpp"
#include "engine/render/sdl_input.hpp"
#include "engine/scene/assets.hpp"

namespace {

// Set by SIGINT or SIGTERM and read once per frame: the windowed input callback turns it into a
// quit request, and the headless loop ends on it. Both paths then leave through their normal code,
// so the window size is still saved and the closing log line still written.
std::atomic<bool> g_stop{false};
// Does nothing but store to an atomic, because logging, allocating or locking is not allowed
// inside a signal handler.
void on_signal(int) { g_stop = true; }

constexpr float kCanvasW = 1080, kCanvasH = 1920;  // the headless screen, in pixels
constexpr const char* kWindowKey = "WindowSize";     // preference: the window's last size, "WxH"

// One scheduled action. timed() fills what and at for every kind; typed() then splits text off
// what, and tap() parses point out of it while leaving what intact for error messages.
struct Timed {
    std::string what;   // widget, file, or the field of --type
    std::string text;   // --type's text
    engine::Vec2 point{};  // --tap's canvas point
    double at = 0;
    // The headless loop scans the whole list every frame, and an action stays due once its time
    // has passed. This flag is what stops it from firing again.
    bool done = false;
};

struct Args {
    bool headless = false;
    bool realtime = false;
    // Optional rather than empty strings, so that main can tell "not given" and leave the
    // configured value alone.
    std::optional<std::string> server, wallet, config, home, log;
    std::vector<Timed> clicks, screenshots, taps, types;
    int window_w = 0, window_h = 0;  // --window WxH (0: the remembered size, or the default)
    double seconds = 5;
};

// Being noreturn, it lets the parsers call it from a failed check or a catch block and go on as if
// the value were valid. Status 64 is also what main returns for unusable settings.
[[noreturn]] void usage_error(const std::string& msg) {
    std::fprintf(stderr, "kivo: %s\n", msg.c_str());
    std::fprintf(stderr,
                 "usage: kivo [--headless] [--window WxH] [--server URL] [--wallet URL] [--config FILE] [--home DIR]\n"
                 "            [--click WIDGET@SECONDS]... [--tap X,Y@SECONDS]... [--type FIELD=TEXT@SECONDS]...\n"
                 "            [--seconds S] [--screenshot FILE@SECONDS]... [--log FILE] [--realtime]\n");
    std::exit(64);
}

// Splits at the last '@', so the name itself may contain one: "a@b@2" gives name "a@b" at 2 s.
// Both sides must be non-empty.
Timed timed(const std::string& flag, const std::string& v) {
    auto at = v.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == v.size())
        usage_error(flag + " wants NAME@SECONDS, got \"" + v + "\"");
    Timed t;
    t.what = v.substr(0, at);
    try {
        std::size_t used = 0;
        t.at = std::stod(v.substr(at + 1), &used);
        // stod stops quietly at the first character it cannot use, so the consumed length is
        // compared with the whole tail: "1.5s" consumes 3 of 4 characters and is refused. The
        // throw lands in the catch below, sharing its message.
        if (used != v.size() - at - 1 || t.at < 0) throw std::invalid_argument("");
    } catch (const std::exception&) {
        usage_error(flag + ": bad time in \"" + v + "\"");
    }
    return t;
}

Timed tap(const std::string& v) {
    Timed t = timed("--tap", v);
    auto comma = t.what.find(',');
    try {
        if (comma == std::string::npos) throw std::invalid_argument("");
        std::size_t ux = 0, uy = 0;
        t.point.x = std::stof(t.what.substr(0, comma), &ux);
        t.point.y = std::stof(t.what.substr(comma + 1), &uy);
        if (ux != comma || uy != t.what.size() - comma - 1) throw std::invalid_argument("");
    } catch (const std::exception&) {
        usage_error("--tap wants X,Y@SECONDS, got \"" + v + "\"");
    }
    return t;
}

// "1280x720": a window (or headless screen) of that many pixels, within sane bounds.
bool parse_size(const std::string& v, int& w, int& h) {
    const auto x = v.find('x');
    if (x == std::string::npos) return false;
    try {
        std::size_t uw = 0, uh = 0;
        const int a = std::stoi(v.substr(0, x), &uw), b = std::stoi(v.substr(x + 1), &uh);
        if (uw != x || uh != v.size() - x - 1 || a < 200 || b < 200 || a > 8192 || b > 8192) return false;
        w = a;
        h = b;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void window_size(const std::string& v, int& w, int& h) {
    if (!parse_size(v, w, h)) usage_error("--window wants WIDTHxHEIGHT (200 to 8192 each), got \"" + v + "\"");
}

// Cuts at the first '=', after timed() has cut at the last '@', so the text may contain both
// characters: "name=a=b@2" types "a=b" into "name". The text may be empty, the field may not.
Timed typed(const std::string& v) {
    Timed t = timed("--type", v);
    auto eq = t.what.find('=');
    if (eq == std::string::npos || eq == 0) usage_error("--type wants FIELD=TEXT@SECONDS, got \"" + v + "\"");
    // Copied out before the resize below, which discards everything from the '=' on.
    t.text = t.what.substr(eq + 1);
    t.what.resize(eq);
    return t;
}

Args parse(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        std::string f = argv[i];
        // Captures i by reference and advances it, so the loop skips the consumed value. The next
        // argument is taken whatever it looks like, even if it starts with "--".
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage_error(f + " needs a value");
            return argv[++i];
        };
        if (f == "--headless") a.headless = true;
        else if (f == "--realtime") a.realtime = true;
        else if (f == "--server") a.server = value();
        else if (f == "--wallet") a.wallet = value();
        else if (f == "--config") a.config = value();
        else if (f == "--home") a.home = value();
        else if (f == "--log") a.log = value();
        else if (f == "--click") a.clicks.push_back(timed(f, value()));
        else if (f == "--screenshot") a.screenshots.push_back(timed(f, value()));
        else if (f == "--tap") a.taps.push_back(tap(value()));
        else if (f == "--window") window_size(value(), a.window_w, a.window_h);
        else if (f == "--type") a.types.push_back(typed(value()));
        else if (f == "--seconds") {
            std::string v = value();
            try {
                a.seconds = std::stod(v);
            } catch (const std::exception&) {
                usage_error("--seconds: bad number \"" + v + "\"");
            }
            // Written as a negation so that NaN, which stod accepts, is refused as well.
            if (!(a.seconds > 0)) usage_error("--seconds must be positive");
        } else if (f == "--help" || f == "-h") {
            usage_error("the game client");
        } else {
            usage_error("unknown argument \"" + f + "\"");
        }
    }
    // Nothing may be asked for after the run's end: it would silently never happen.
    const double end = a.seconds;
    // Runs after all arguments are read, so --seconds may come after the actions it limits.
    auto check = [&](const std::vector<Timed>& list, const char* flag) {
        for (auto& t : list)
            if (t.at > end + 1e-9) {
                char msg[256];
                std::snprintf(msg, sizeof msg, "%s at %.2f s is after the run's end (--seconds %.2f)", flag, t.at, end);
                usage_error(msg);
            }
    };
    check(a.clicks, "--click");
    check(a.screenshots, "--screenshot");
    check(a.taps, "--tap");
    check(a.types, "--type");
    if (!a.headless && !(a.clicks.empty() && a.screenshots.empty() && a.taps.empty() && a.types.empty()))
        usage_error("--click, --tap, --type and --screenshot need --headless");
    auto by_time = [](const Timed& x, const Timed& y) { return x.at < y.at; };
    // Taps are screen pixels: the 1080x1920 canvas unless --window says otherwise.
    const float sw = a.window_w ? static_cast<float>(a.window_w) : kCanvasW, sh = a.window_h ? static_cast<float>(a.window_h) : kCanvasH;
    // The upper bounds are exclusive: on the default canvas x may be 1079 but not 1080. The
    // negated form also refuses NaN coordinates.
    for (const auto& t : a.taps)
        if (!(t.point.x >= 0 && t.point.x < sw && t.point.y >= 0 && t.point.y < sh))
            usage_error("--tap: " + t.what + " is outside the " + std::to_string(static_cast<int>(sw)) + "x" +
                        std::to_string(static_cast<int>(sh)) + (a.window_w ? " screen" : " canvas"));
    // Stable, so actions of one kind with equal times keep their command-line order.
    for (auto* list : {&a.clicks, &a.screenshots, &a.taps, &a.types}) std::stable_sort(list->begin(), list->end(), by_time);
    return a;
}

// Replaces spdlog's default logger, so it has to run before anything logs through the free
// functions. With --log, messages go to both stderr and the file, which starts empty on each run.
void setup_logging(const Args& a) {
    std::vector<spdlog::sink_ptr> sinks;
    sinks.push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
    if (a.log) {
        // Owner-only before the sink opens it: the log carries the sign-in's signature line.
        engine::platform::make_owner_only_file(*a.log);
        sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(*a.log, true));
    }
    auto logger = std::make_shared<spdlog::logger>("kivo", sinks.begin(), sinks.end());
    // Flushes at every message of info level or above, so the file is current even if the process
    // dies.
    logger->flush_on(spdlog::level::info);
    spdlog::set_default_logger(logger);
}

// A GET of /healthcheck with a few seconds' patience: the game cannot do anything without it.
bool server_reachable(const std::string& base, std::string& why) {
    engine::net::HttpClient http;
    bool done = false, ok = false;
    engine::net::HttpRequest req;
    req.url = base + "/healthcheck";
    req.timeout = std::chrono::milliseconds(4000);
    http.send(std::move(req), [&](engine::net::HttpOutcome&& o) {
        done = true;
        ok = o.ok();
        if (!ok) why = o.error->what();
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && std::chrono::steady_clock::now() < until) http.wait(std::chrono::milliseconds(50));
    if (!done) why = "no answer";
    return ok;
}

// Reports to stderr and the log and sets the exit status. It does not stop the run itself: the
// headless loop tests status after that frame's other inputs and ends before the next step.
void fail_input(int& status, const std::string& what, double t) {
    std::fprintf(stderr, "kivo: %s at %.2f s\n", what.c_str(), t);
    spdlog::error("kivo: {} at {:.2f} s", what, t);
    status = 3;
}

// The window size the player left the last run at ("" when none is remembered).
std::string remembered_window(const Args& a) {
    // Must precede default_file(), which otherwise would not point into the --home directory.
    if (a.home) engine::platform::set_config_dir(std::filesystem::path(*a.home) / "config");
    try {
        engine::platform::Preferences prefs(engine::platform::Preferences::default_file());
        return prefs.get_string(kWindowKey);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

int main(int argc, char** argv) {
    Args args = parse(argc, argv);
    setup_logging(args);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    kivo::core::GameOptions options;
    try {
        auto defaults = engine::scene::assets_root() / "client" / "kivo.toml";
        // Settings are layered, later ones winning: the shipped defaults, then --config, then
        // --server and --wallet. Moving the flags up would let a file override them.
        if (std::filesystem::exists(defaults)) options.settings.load_file(defaults);
        if (args.config) options.settings.load_file(*args.config);
        if (!options.settings.caFile.empty() && !std::filesystem::is_regular_file(options.settings.caFile))
            throw std::runtime_error("caFile " + options.settings.caFile + " is not a file");
        // Set before the first request, since the reachability check below already uses it.
        engine::net::set_trusted_certificates(options.settings.caFile);
        if (args.server) options.settings.apply_server_url(*args.server);
        if (args.wallet) options.settings.walletUrl = *args.wallet;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kivo: %s\n", e.what());
        return 64;
    }
    if (args.home) options.home = *args.home;
    options.audio_device = !args.headless;
    options.through_velmora = true;
    // Computed here because options is moved into the game later, while base is still needed for
    // the check and the log.
    const std::string base = kivo::server::resolve_endpoint(options.settings).base_url();

    if (args.headless) {
        std::string why;
        if (!server_reachable(base, why)) {
            std::fprintf(stderr, "kivo: cannot reach the game server at %s: %s\n", base.c_str(), why.c_str());
            return 2;
        }
    }

    std::unique_ptr<engine::render::SdlRenderer> renderer;
    try {
        if (args.headless) {
            const int w = args.window_w ? args.window_w : static_cast<int>(kCanvasW);
            const int h = args.window_h ? args.window_h : static_cast<int>(kCanvasH);
            // Without --screenshot the renderer stays null. The only headless use of it is inside
            // the screenshot loop, which is then empty.
            if (!args.screenshots.empty()) renderer = engine::render::SdlRenderer::headless(w, h);
            options.screen = {static_cast<float>(w), static_cast<float>(h)};
        } else {
            engine::render::WindowOptions wo;
            if (args.window_w) {
                wo.width = args.window_w;
                // An explicit --window wins over the remembered size; if neither is usable,
                // WindowOptions keeps its own defaults.
                wo.height = args.window_h;
            } else if (int w = 0, h = 0; parse_size(remembered_window(args), w, h)) {
                wo.width = w;
                wo.height = h;
            }
            renderer = engine::render::SdlRenderer::open_window(wo);
            options.screen = renderer->size();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kivo: %s%s\n", e.what(), args.headless ? "" : " (try --headless)");
        return 1;
    }

    // Declared after the renderer so that it is destroyed first: the windowed callbacks hold a raw
    // pointer to the renderer.
    std::unique_ptr<kivo::core::Game> game;
    try {
        game = std::make_unique<kivo::core::Game>(std::move(options));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kivo: %s\n", e.what());
        return 1;
    }
    spdlog::info("kivo: game server {}", base);

    if (!args.headless) {
        auto* r = renderer.get();
        game->set_input([r](kivo::core::Game& g) {
            bool open = engine::render::pump_sdl_events(g.events(), *r) && !g_stop;
            // Refreshed every frame, so a resized window reaches the layout without separate
            // handling.
            g.set_screen(r->size());
            return open;
        });
        // Light when idle: a frame is drawn only when it would differ from the last one.
        auto gate = std::make_shared<engine::ui::RedrawGate>();
        const auto t0 = std::chrono::steady_clock::now();
        game->set_present([r, gate, t0](kivo::core::Game& g) {
            const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            // Returning here skips both draw and present, leaving the previous picture on screen.
            if (!gate->due(g.layout(), now)) return;
            r->draw(g.layout());
            r->present();
        });
        game->driver().run(60);
        // The next start opens the window as the player left it.
        if (SDL_Window* win = r->window()) {
            int w = 0, h = 0;
            SDL_GetWindowSize(win, &w, &h);
            // parse_size would refuse anything smaller at the next start, so a tiny window leaves
            // the earlier preference in place.
            if (w >= 200 && h >= 200) {
                game->preferences().set_string(kWindowKey, std::to_string(w) + "x" + std::to_string(h));
                game->preferences().save();
            }
        }
        spdlog::info("kivo: bye");
        return 0;
    }

    // Headless: fixed 1/60 s frames. --realtime keeps game time in step with the wall clock
    // (a late frame is caught up, never dropped). Otherwise frames run as fast as they go,
    // except while the game deals with the outside world: a request in flight, the 0.2 s of
    // game time after one (a reply's follow-up request, such as the next poll 0.1 s on, must
    // not come sooner in wall time than a player's would) and a sign-in (the wallet answers
    // in wall time). Those frames last at least 1/60 s of wall time.
    const double dt = 1.0 / 60.0;
    // Rounds to the nearest frame: 5 s gives 300, and 2.51 s (150.6) gives 151.
    const long frames = static_cast<long>(args.seconds * 60 + 0.5);
    const auto start = std::chrono::steady_clock::now();
    // The tolerance absorbs rounding in f * dt, which could otherwise push an action to the next
    // frame. An action between frames waits for the later one: 1.01 s fires at frame 61, about
    // 1.017 s.
    auto due = [](const Timed& x, double t) { return !x.done && x.at <= t + 1e-9; };
    double paced_until = -1;
    int status = 0;
    long played = 0;
    // The bound is inclusive to give inputs timed at the very end their turn. For 5 s, frames 0 to
    // 299 are stepped, and pass 300 only delivers inputs before breaking.
    for (long f = 0; f <= frames && !g_stop; ++f) {
        const double t = f * dt;
        for (auto& c : args.clicks) {
            if (!due(c, t)) continue;
            c.done = true;
            if (!game->click(c.what)) {
                fail_input(status, "widget \"" + c.what + "\" is not on screen", t);
            } else {
                spdlog::info("kivo: clicked {} at {:.2f} s", c.what, t);
            }
        }
        for (auto& p : args.taps) {
            if (!due(p, t)) continue;
            p.done = true;
            game->tap(p.point);
            spdlog::info("kivo: tapped {:.0f},{:.0f} at {:.2f} s", p.point.x, p.point.y, t);
        }
        for (auto& k : args.types) {
            if (!due(k, t)) continue;
            k.done = true;
            if (!game->type_text(k.what, k.text))
                fail_input(status, "input field \"" + k.what + "\" is not on screen", t);
            else
                spdlog::info("kivo: typed into {} at {:.2f} s", k.what, t);
        }
        if (status) break;
        if (f == frames) break;
        const auto frame_start = std::chrono::steady_clock::now();
        game->step(dt);
        ++played;
        // Compared with the time at the end of the frame, unlike inputs, which use its start. A
        // screenshot at 1.0 s is taken after frame 59, while a click at 1.0 s comes before frame
        // 60 and so is not yet in that picture.
        for (auto& s : args.screenshots) {
            if (!due(s, t + dt)) continue;
            s.done = true;
            renderer->draw(game->layout());
            if (!renderer->write_png(s.what)) status = 4;
            else spdlog::info("kivo: screenshot {} at {:.2f} s", s.what, t + dt);
        }
        // Each busy frame moves the limit on, so pacing lasts about 12 frames beyond the last one
        // seen busy.
        if (game->network_busy()) paced_until = t + dt + 0.2;
        if (args.realtime) {
            // The target is counted from the run's start, not from this frame, so delays do not
            // add up: frame 59 ends at start + 1 s, and a target already past returns at once.
            std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double>((f + 1) * dt)));
        } else if (t + dt < paced_until || (game->game_scene_loaded() && game->connection().IsAutorization())) {
            const auto frame_end = frame_start + std::chrono::microseconds(16667);
            for (auto now = std::chrono::steady_clock::now(); now < frame_end; now = std::chrono::steady_clock::now()) {
                // With requests in flight the wait is spent on the network, so replies are handled
                // as they come; once idle, one sleep covers the rest of the frame.
                if (!game->network_busy()) {
                    std::this_thread::sleep_until(frame_end);
                    break;
                }
                // The cast rounds down, so the extra millisecond keeps a remainder such as 0.4 ms
                // from becoming a zero wait that spins.
                game->wait_network(static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(frame_end - now).count()) + 1);
            }
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Uses played, the count of completed steps, so the game time is right even when the run
    // stopped early.
    spdlog::info("kivo: headless run ended after {:.2f} s of game time ({:.2f} s of real time){}; game {}",
                 played * dt, wall, g_stop ? ", stopped early" : "",
                 game->game_scene_loaded() && game->connection().GameStarted() ? "started" : "not started");
    game.reset();
    return status;
}
