// velmora-demo: a second game on the studio framework. It starts through the loading scene, the
// initialization scene wakes the services (resources, global events, progress, rewards, sound),
// and the demo screen uses each of them. Windowed by default; --headless plays S seconds of game
// time at 60 frames per second without a window, with timed clicks and screenshots; --tour DIR
// plays a scripted visit and writes its screenshots into DIR. velmora/README.md walks through it.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "engine/app/frame_driver.hpp"
#include "engine/async/scheduler.hpp"
#include "engine/audio/engine.hpp"
#include "engine/behaviour/behaviour.hpp"
#include "engine/platform/paths.hpp"
#include "engine/platform/preferences.hpp"
#include "engine/platform/screen.hpp"
#include "engine/render/renderer.hpp"
#include "engine/render/sdl_input.hpp"
#include "engine/scene/assets.hpp"
#include "engine/scene/scene.hpp"
#include "engine/settings/settings.hpp"
#include "engine/tween/tween.hpp"
#include "engine/ui/event_system.hpp"
#include "engine/ui/layout.hpp"
#include "velmora/demo/demo_game.hpp"
#include "velmora/events/global_events.hpp"
#include "velmora/startup/startup.hpp"
#include "velmora/ui/screen.hpp"

namespace {

// One scripted action: what is a widget name for a click or a file path for a screenshot, and done
// keeps it from firing again on later frames.
struct Timed {
    std::string what;
    double at = 0;
    bool done = false;
};

struct Args {
    bool headless = false;
    double seconds = 5;
    std::vector<Timed> clicks, shots;
    std::optional<std::string> home, tour;
    // Used as the screen size only when there is no window; a window reports its own.
    int width = 1080, height = 1920;
    engine::platform::SafeArea safe{};
};

[[noreturn]] void usage(const std::string& msg) {
    std::fprintf(stderr, "velmora-demo: %s\n", msg.c_str());
    std::fprintf(stderr,
                 "usage: velmora-demo [--headless] [--seconds S] [--click WIDGET@S]... [--screenshot FILE@S]...\n"
                 "                    [--tour DIR] [--home DIR] [--size WxH] [--safe-area LEFT,TOP,RIGHT,BOTTOM]\n");
    // Status 64 keeps bad arguments apart from the 1, 3 and 4 that main returns for failures later
    // on.
    std::exit(64);
}

Timed timed(const std::string& flag, const std::string& v) {
    const auto at = v.rfind('@');
    if (at == std::string::npos || at == 0) usage(flag + " wants NAME@SECONDS, got \"" + v + "\"");
    Timed t{v.substr(0, at)};
    try {
        std::size_t used = 0;
        t.at = std::stod(v.substr(at + 1), &used);
        // stod stops at the first character it cannot use, so the count must cover the whole tail:
        // 2.5x uses 3 of 4 characters and is refused. The throw lands in the same handler as
        // stod's own errors.
        if (used != v.size() - at - 1 || t.at < 0) throw std::invalid_argument("");
    } catch (const std::exception&) {
        usage(flag + ": bad time in \"" + v + "\"");
    }
    return t;
}

Args parse(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        const std::string f = argv[i];
        // Captures i by reference and moves it on, so the loop does not read the value as the next
        // flag.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(f + " needs a value");
            return argv[++i];
        };
        if (f == "--headless") a.headless = true;
        else if (f == "--seconds") {
            const auto v = value();
            try {
                a.seconds = std::stod(v);
            } catch (const std::exception&) {
                usage("--seconds: bad number \"" + v + "\"");
            }
            // Written as a negated range so that NaN, which stod accepts, is refused too.
            if (!(a.seconds > 0 && a.seconds < 3600)) usage("--seconds must be between 0 and 3600");
        } else if (f == "--click") a.clicks.push_back(timed(f, value()));
        else if (f == "--screenshot") a.shots.push_back(timed(f, value()));
        else if (f == "--tour") a.tour = value();
        else if (f == "--home") a.home = value();
        else if (f == "--size") {
            const auto v = value();
            if (std::sscanf(v.c_str(), "%dx%d", &a.width, &a.height) != 2 || a.width < 64 || a.height < 64 || a.width > 8192 ||
                a.height > 8192)
                usage("--size wants WIDTHxHEIGHT in pixels, got \"" + v + "\"");
        } else if (f == "--safe-area") {
            const auto v = value();
            float l, t, r, b;
            if (std::sscanf(v.c_str(), "%f,%f,%f,%f", &l, &t, &r, &b) != 4 || l < 0 || t < 0 || r < 0 || b < 0)
                usage("--safe-area wants LEFT,TOP,RIGHT,BOTTOM insets in pixels, got \"" + v + "\"");
            // The negative sizes hold the total insets until the screen size is known. Insets
            // 10,20,10,40 are stored as 10, 20, -20, -60, and on a 1080x1920 screen apply_screen
            // turns them into a 1060 by 1860 area at 10, 20.
            a.safe = {l, t, -(l + r), -(t + b)};  // sizes are resolved against the screen below
        } else usage("unknown argument \"" + f + "\"");
    }
    // The tour adds to any clicks and screenshots already given. It must come before the checks
    // below: it turns headless on, which they require, and stretches a short run to 7 seconds so
    // that its last entry, at 4.9, fits.
    if (a.tour) {
        a.headless = true;
        const std::filesystem::path d = *a.tour;
        a.seconds = std::max(a.seconds, 7.0);
        a.shots.push_back({(d / "1-loading.png").string(), 0.2});
        a.shots.push_back({(d / "2-demo.png").string(), 2.0});
        a.clicks.push_back({"CoinButton", 2.2});
        a.shots.push_back({(d / "3-reward.png").string(), 2.6});
        a.clicks.push_back({"XpButton", 3.4});
        a.clicks.push_back({"XpButton", 3.6});
        a.shots.push_back({(d / "4-level-up.png").string(), 4.4});
        a.clicks.push_back({"BellButton", 4.6});
        a.clicks.push_back({"MusicButton", 4.7});
        a.shots.push_back({(d / "5-bell.png").string(), 4.9});
    }
    for (auto& t : a.clicks)
        if (t.at > a.seconds) usage("--click at " + std::to_string(t.at) + " s is after the run's end");
    for (auto& t : a.shots)
        if (t.at > a.seconds) usage("--screenshot at " + std::to_string(t.at) + " s is after the run's end");
    if (!a.headless && !(a.clicks.empty() && a.shots.empty())) usage("--click and --screenshot need --headless");
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    Args args = parse(argc, argv);
    engine::platform::set_app_name("velmora-demo");
    // The demo's own settings (its names, its three scenes), apart from Kivo's assets/Settings.
    engine::settings::set_root(engine::scene::assets_root() / "velmora-demo" / "Settings");
    // The folders must be moved before the preferences are opened, since the path of that file is
    // built from config_dir.
    if (args.home) {
        engine::platform::set_config_dir(std::filesystem::path(*args.home) / "config");
        engine::platform::set_data_dir(std::filesystem::path(*args.home) / "data");
    }
    engine::platform::preferences().open(engine::platform::config_dir() / "velmora-demo.json");

    std::unique_ptr<engine::render::SdlRenderer> window;
    if (!args.headless) {
        try {
            window = engine::render::SdlRenderer::open_window({"Velmora demo"});
        } catch (const std::exception& e) {
            std::fprintf(stderr, "velmora-demo: %s (try --headless)\n", e.what());
            return 1;
        }
    }
    auto screen_size = [&]() -> engine::Vec2 {
        return window ? window->size() : engine::Vec2{float(args.width), float(args.height)};
    };
    // Run once before the services exist and again on each present, so a resized window updates
    // both the screen size and the safe area worked out from it.
    auto apply_screen = [&] {
        const auto s = screen_size();
        engine::platform::set_screen_size(int(s.x), int(s.y));
        if (args.safe.width < 0)  // insets given: the safe area inside this screen
            engine::platform::set_safe_area({args.safe.x, args.safe.y, s.x + args.safe.width, s.y + args.safe.height});
    };
    apply_screen();

    auto audio = engine::audio::make_engine(args.headless);
    engine::scene::SceneManager scenes;
    engine::tween::TweenManager tweens;
    // Declared after scenes and tweens, to which it or its behaviours hold pointers, so it is
    // destroyed before them.
    engine::behaviour::Behaviours host(&scenes);
    host.attach();
    velmora::RegisterBehaviours(host, &tweens);
    host.register_type("DemoGame", [&tweens](engine::behaviour::Behaviours& h, engine::scene::Object& o, const nlohmann::json&)
                                       -> engine::behaviour::Behaviour& { return h.add<velmora_demo::DemoGame>(o, &tweens); });
    // The installer and the DemoGame factory refer to locals of main, and both are registered
    // before the first scene is loaded.
    velmora::ProjectContext::RegisterInstaller("VelmoraDemo", [&](engine::di::Container& c) { velmora_demo::install(c, *audio); });

    engine::ui::Layout layout;
    engine::ui::EventSystem events(layout);
    velmora::UiHelper::SetContext(&layout, &events);
    velmora::ConnectClicks(host, events);  // the bell's GlobalEventInvoker hears its own click
    struct Click {
        std::string widget;
        engine::scene::Object* sender;
    };
    std::vector<Click> clicks;
    // The sink only queues the click; DemoGame hears of it in the scenes update, not in the middle
    // of event handling. The widget name is copied into a string because the queue outlives the
    // event.
    events.set_sink([&](const engine::ui::WidgetEvent& e) {
        if (e.kind == engine::ui::EventKind::Click) clicks.push_back({std::string(e.widget), e.sender});
    });

    engine::app::FrameDriver driver(engine::async::Scheduler::main(), &tweens);
    driver.add_update([&](const engine::app::Clock& c) { host.update(c); }, "behaviours");
    driver.add_update(
        [&](const engine::app::Clock& c) {
            // Taking the queue first means a click raised while OnClick runs waits for the next
            // update and cannot disturb this loop. The clear is needed because a moved-from vector
            // has no guaranteed content.
            auto now = std::move(clicks);
            clicks.clear();
            // Clicks taken while no DemoGame exists, as during loading, are dropped and not kept
            // for later.
            for (auto& k : now)
                if (auto* game = host.find<velmora_demo::DemoGame>()) game->OnClick(k.widget);
            scenes.update(float(c.delta()));
            // Sound advances by the clock's real delta, while the scenes above use its ordinary
            // delta.
            audio->update(c.real_delta());
            scenes.end_frame();
        },
        "scenes");
    driver.set_present([&](const engine::app::Clock&) {
        // The screen size is refreshed before layout, so layout and drawing work with the current
        // window size.
        apply_screen();
        layout.update(scenes, screen_size());
        if (window) {
            window->draw(layout);
            window->present();
        }
    });
    if (window)
        driver.set_platform([&](const engine::app::Clock&) {
            events.begin_frame();
            return engine::render::pump_sdl_events(events, *window);
        });

    const velmora::ScenesSettings* settings = velmora::ScenesSettings::Instance();
    if (!settings) {
        std::fprintf(stderr, "velmora-demo: %s is missing or unreadable\n",
                     engine::settings::path_of("ScenesSettings").string().c_str());
        return 1;
    }
    // Taken before the loading scene is read, so the first-frame time logged below includes that
    // load.
    const auto t0 = std::chrono::steady_clock::now();
    try {
        scenes.load(settings->LoadingScene.SceneName());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora-demo: %s\n", e.what());
        return 1;
    }

    if (window) {
        driver.run(60);
        engine::platform::preferences().save();
        return 0;
    }

    int status = 0;
    const double dt = 1.0 / 60;
    // The half rounds to the nearest whole frame instead of cutting off: 5 seconds give 300.5,
    // hence 300 frames.
    const long frames = long(args.seconds * 60 + 0.5);
    // Goes one pass beyond the last step so that a click set for the very end still fires: with
    // 300 frames, pass 300 handles clicks at 5.0 seconds and then breaks off before stepping.
    for (long f = 0; f <= frames; ++f) {
        const double t = f * dt;
        for (auto& c : args.clicks) {
            // Clicks are sent before the frame is stepped. The small tolerance keeps rounding in f
            // * dt from delaying one by a frame: a click at 2.2 belongs to frame 132.
            if (c.done || c.at > t + 1e-9) continue;
            c.done = true;
            auto* o = scenes.find_widget(c.what);
            if (!o || !events.click(*o)) {
                std::fprintf(stderr, "velmora-demo: widget \"%s\" is not on screen at %.2f s\n", c.what.c_str(), t);
                // A missed click is not tried again, since done is already set; the run carries on
                // and reports it through the exit status.
                status = 3;
            } else {
                spdlog::info("velmora-demo: clicked {} at {:.2f} s", c.what, t);
            }
        }
        if (f == frames) break;
        // Each step advances game time by a fixed sixtieth of a second, however long the frame
        // takes to compute.
        driver.step(dt);
        if (f == 0)
            spdlog::info("velmora-demo: first frame after {:.1f} ms",
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        for (auto& s : args.shots) {
            // The step has already moved time to t + dt, so screenshots compare with that: one set
            // for 0.2 is taken after frame 11, when 12 frames have been played.
            if (s.done || s.at > t + dt + 1e-9) continue;
            s.done = true;
            const auto size = screen_size();
            auto list = scenes.scenes();
            // A failed screenshot replaces an earlier 3 with 4, and a later missed click sets 3
            // again, so the status tells of the last failure.
            if (!engine::render::screenshot(list, int(size.x), int(size.y), s.what)) status = 4;
            else spdlog::info("velmora-demo: screenshot {} at {:.2f} s", s.what, t + dt);
        }
    }
    engine::platform::preferences().save();
    spdlog::info("velmora-demo: headless run ended after {:.2f} s", args.seconds);
    return status;
}
