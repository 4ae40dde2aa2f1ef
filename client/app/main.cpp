// kivo: the game client. Windowed by default; --headless plays a fixed number of seconds of
// game time at 60 fps without a window (for smoke tests, screenshots and people).
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/app/game.hpp"
#include "client/server/nakama_connection.hpp"
#include "engine/app/frame_driver.hpp"
#include "engine/net/http_client.hpp"
#include "engine/render/renderer.hpp"
#include "engine/render/sdl_input.hpp"
#include "engine/scene/assets.hpp"

namespace {

std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }

struct Timed {
    std::string what;
    double at = 0;
    bool done = false;
};

struct Args {
    bool headless = false;
    bool realtime = false;
    std::optional<std::string> server, wallet, config, home, log;
    std::vector<Timed> clicks, screenshots;
    double seconds = 5;
};

[[noreturn]] void usage_error(const std::string& msg) {
    std::fprintf(stderr, "kivo: %s\n", msg.c_str());
    std::fprintf(stderr,
                 "usage: kivo [--headless] [--server URL] [--wallet URL] [--config FILE] [--home DIR]\n"
                 "            [--click WIDGET@SECONDS]... [--seconds S] [--screenshot FILE@SECONDS]...\n"
                 "            [--log FILE] [--realtime]\n");
    std::exit(64);
}

Timed timed(const std::string& flag, const std::string& v) {
    auto at = v.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == v.size())
        usage_error(flag + " wants NAME@SECONDS, got \"" + v + "\"");
    Timed t;
    t.what = v.substr(0, at);
    try {
        std::size_t used = 0;
        t.at = std::stod(v.substr(at + 1), &used);
        if (used != v.size() - at - 1 || t.at < 0) throw std::invalid_argument("");
    } catch (const std::exception&) {
        usage_error(flag + ": bad time in \"" + v + "\"");
    }
    return t;
}

Args parse(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        std::string f = argv[i];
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
        else if (f == "--seconds") {
            std::string v = value();
            try {
                a.seconds = std::stod(v);
            } catch (const std::exception&) {
                usage_error("--seconds: bad number \"" + v + "\"");
            }
            if (!(a.seconds > 0)) usage_error("--seconds must be positive");
        } else if (f == "--help" || f == "-h") {
            usage_error("the game client");
        } else {
            usage_error("unknown argument \"" + f + "\"");
        }
    }
    auto by_time = [](const Timed& x, const Timed& y) { return x.at < y.at; };
    std::stable_sort(a.clicks.begin(), a.clicks.end(), by_time);
    std::stable_sort(a.screenshots.begin(), a.screenshots.end(), by_time);
    return a;
}

void setup_logging(const Args& a) {
    std::vector<spdlog::sink_ptr> sinks;
    sinks.push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
    if (a.log) {
        std::filesystem::path p(*a.log);
        if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
        sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(*a.log, true));
    }
    auto logger = std::make_shared<spdlog::logger>("kivo", sinks.begin(), sinks.end());
    logger->flush_on(spdlog::level::info);
    spdlog::set_default_logger(logger);
}

// A GET of /healthcheck with a few seconds' patience: the game cannot do anything without it.
bool server_reachable(const std::string& base, std::string& why) {
    kivo::net::HttpClient http;
    bool done = false, ok = false;
    kivo::net::HttpRequest req;
    req.url = base + "/healthcheck";
    req.timeout = std::chrono::milliseconds(4000);
    http.send(std::move(req), [&](kivo::net::HttpOutcome&& o) {
        done = true;
        ok = o.ok();
        if (!ok) why = o.error->what();
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && std::chrono::steady_clock::now() < until) http.wait(std::chrono::milliseconds(50));
    if (!done) why = "no answer";
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Args args = parse(argc, argv);
    setup_logging(args);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    kivo::core::GameOptions options;
    try {
        auto defaults = kivo::scene::assets_root() / "client" / "kivo.toml";
        if (std::filesystem::exists(defaults)) options.settings.load_file(defaults);
        if (args.config) options.settings.load_file(*args.config);
        if (args.server) options.settings.apply_server_url(*args.server);
        if (args.wallet) options.settings.walletUrl = *args.wallet;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kivo: %s\n", e.what());
        return 64;
    }
    if (args.home) options.home = *args.home;
    options.audio_device = !args.headless;
    const std::string base = kivo::server::resolve_endpoint(options.settings).base_url();

    if (args.headless) {
        std::string why;
        if (!server_reachable(base, why)) {
            std::fprintf(stderr, "kivo: cannot reach the game server at %s: %s\n", base.c_str(), why.c_str());
            return 2;
        }
    }

    std::unique_ptr<kivo::render::SdlRenderer> renderer;
    try {
        if (args.headless) {
            if (!args.screenshots.empty()) renderer = kivo::render::SdlRenderer::headless(1080, 1920);
            options.screen = {1080, 1920};
        } else {
            renderer = kivo::render::SdlRenderer::open_window({});
            options.screen = renderer->size();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kivo: %s%s\n", e.what(), args.headless ? "" : " (try --headless)");
        return 1;
    }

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
            bool open = kivo::render::pump_sdl_events(g.events(), *r) && !g_stop;
            g.set_screen(r->size());
            return open;
        });
        game->set_present([r](kivo::core::Game& g) {
            r->draw(g.layout());
            r->present();
        });
        game->driver().run(60);
        spdlog::info("kivo: bye");
        return 0;
    }

    // Headless: fixed 1/60 s frames as fast as they go, except while the game waits on the
    // outside world (HTTP in flight, or a sign-in running: the wallet answers in wall time);
    // those frames last at least 1/60 s of wall time, so a reply takes the game time it would
    // take a player. --realtime paces every frame.
    const double dt = 1.0 / 60.0;
    const long frames = static_cast<long>(args.seconds * 60 + 0.5);
    auto start = std::chrono::steady_clock::now();
    int status = 0;
    for (long f = 0; f <= frames && !g_stop; ++f) {
        const double t = f * dt;
        for (auto& c : args.clicks) {
            if (c.done || c.at > t + 1e-9) continue;
            c.done = true;
            if (!game->click(c.what)) {
                std::fprintf(stderr, "kivo: widget \"%s\" is not on screen at %.2f s\n", c.what.c_str(), t);
                spdlog::error("kivo: widget \"{}\" is not on screen at {:.2f} s", c.what, t);
                status = 3;
            } else {
                spdlog::info("kivo: clicked {} at {:.2f} s", c.what, t);
            }
        }
        if (status) break;
        if (f == frames) break;
        const auto frame_start = std::chrono::steady_clock::now();
        game->step(dt);
        for (auto& s : args.screenshots) {
            if (s.done || s.at > t + dt + 1e-9) continue;
            s.done = true;
            renderer->draw(game->layout());
            if (!renderer->write_png(s.what)) status = 4;
            else spdlog::info("kivo: screenshot {} at {:.2f} s", s.what, t + dt);
        }
        if (args.realtime) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double>((f + 1) * dt)));
        } else if (game->network_busy() || game->connection().IsAutorization()) {
            const auto frame_end = frame_start + std::chrono::microseconds(16667);
            for (auto now = std::chrono::steady_clock::now(); now < frame_end; now = std::chrono::steady_clock::now()) {
                if (!game->network_busy()) {
                    std::this_thread::sleep_until(frame_end);
                    break;
                }
                game->wait_network(static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(frame_end - now).count()) + 1);
            }
        }
    }
    for (auto& c : args.clicks)
        if (!c.done && status == 0) {
            std::fprintf(stderr, "kivo: click %s@%.2f is past the end of the run\n", c.what.c_str(), c.at);
            status = 3;
        }
    spdlog::info("kivo: headless run ended after {:.2f} s of game time; game {}", args.seconds,
                 game->connection().GameStarted() ? "started" : "not started");
    game.reset();
    return status;
}
