// mygame: a window, or headless fixed 1/60 s frames with scripted clicks and a screenshot:
//   mygame [--headless] [--frames N] [--click WIDGET@FRAME]... [--screenshot FILE] [--home DIR]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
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
#include "game.hpp"
#include "velmora/startup/startup.hpp"
#include "velmora/ui/screen.hpp"

namespace {
// One scripted click: the widget is looked up by name just before the frame with this number is
// stepped, counting from 0.
struct Click {
    std::string widget;
    long frame;
};
struct Args {
    bool headless = false;
    long frames = 300;
    std::vector<Click> clicks;
    std::string screenshot;
    std::string home;
};

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr, "mygame: %s\nusage: mygame [--headless] [--frames N] [--click WIDGET@FRAME]... [--screenshot FILE] [--home DIR]\n",
                 why.c_str());
    std::exit(2);
}

Args parse(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        const std::string f = argv[i];
        // Takes the next argument as the option's value and advances i, so that the loop does not
        // read it again as an option. usage exits, so nothing after it runs when the value is
        // missing.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(f + " needs a value");
            return argv[++i];
        };
        if (f == "--headless") a.headless = true;
        else if (f == "--frames") a.frames = std::atol(value().c_str());
        else if (f == "--screenshot") a.screenshot = value();
        else if (f == "--home") a.home = value();
        else if (f == "--click") {
            const std::string v = value();
            // The last @ splits the text, so a widget name may contain one: a@b@12 gives widget
            // a@b and frame 12. An @ in first place would leave no name and is refused.
            const auto at = v.rfind('@');
            if (at == std::string::npos || at == 0) usage("--click is WIDGET@FRAME, not " + v);
            a.clicks.push_back({v.substr(0, at), std::atol(v.c_str() + at + 1)});
        } else usage("unknown option " + f);
    }
    // atol gives 0 for text that is not a number, so --frames abc ends here too.
    if (a.frames <= 0) usage("--frames must be at least 1");
    if (!a.headless && (!a.clicks.empty() || !a.screenshot.empty())) usage("--click and --screenshot need --headless");
    return a;
}
}  // namespace

int main(int argc, char** argv) {
    const Args args = parse(argc, argv);
    engine::platform::set_app_name("mygame");  // its own config and data folders
    // Both folders must be moved before the preferences are opened, because config_dir is read at
    // that moment.
    if (!args.home.empty()) {
        engine::platform::set_config_dir(std::filesystem::path(args.home) / "config");
        engine::platform::set_data_dir(std::filesystem::path(args.home) / "data");
    }
    engine::platform::preferences().open(engine::platform::config_dir() / "mygame.json");
    // The game's scenes and settings (assets/scenes, assets/Settings).
    engine::scene::set_assets_root(MYGAME_ASSETS);

    // Stays null when headless. The code further down tests this pointer to choose the screen
    // size, the drawing, the input and the main loop.
    std::unique_ptr<engine::render::SdlRenderer> window;
    if (!args.headless) {
        try {
            window = engine::render::SdlRenderer::open_window({"My game"});
        } catch (const std::exception& e) {
            std::fprintf(stderr, "mygame: %s (try --headless)\n", e.what());
            return 1;
        }
    }
    const engine::Vec2 headless_size{1080, 1920};
    auto screen_size = [&] { return window ? window->size() : headless_size; };

    auto audio = engine::audio::make_engine(args.headless);
    engine::scene::SceneManager scenes;
    engine::tween::TweenManager tweens;
    // Locals are destroyed in reverse order, so the scenes and tweens declared above outlive the
    // host that points to them.
    engine::behaviour::Behaviours host(&scenes);
    host.attach();
    // Both sets of factories must be registered before the first scene is loaded, because scene
    // files name their behaviours by these types.
    velmora::RegisterBehaviours(host, &tweens);
    mygame::register_behaviours(host);
    // This only stores the installer. It runs when a ProjectContext that lists MyGame wakes, and
    // since audio is captured by reference it must still exist then.
    velmora::ProjectContext::RegisterInstaller("MyGame", [&](engine::di::Container& c) { mygame::install(c, *audio); });

    engine::ui::Layout layout;
    engine::ui::EventSystem events(layout);
    velmora::UiHelper::SetContext(&layout, &events);
    velmora::ConnectClicks(host, events);  // buttons' behaviours hear their clicks

    engine::app::FrameDriver driver(engine::async::Scheduler::main(), &tweens);
    driver.add_update([&](const engine::app::Clock& c) { host.update(c); }, "behaviours");
    driver.add_update(
        [&](const engine::app::Clock& c) {
            scenes.update(float(c.delta()));
            audio->update(c.real_delta());
            scenes.end_frame();
        },
        "scenes");
    // The size is read again at each present, so the layout follows the window. The layout is
    // updated without a window too, because scripted clicks go through an event system built on
    // it.
    driver.set_present([&](const engine::app::Clock&) {
        const auto s = screen_size();
        engine::platform::set_screen_size(int(s.x), int(s.y));
        layout.update(scenes, s);
        if (window) {
            window->draw(layout);
            window->present();
        }
    });
    // Headless runs get no platform step: their only input is the scripted clicks.
    if (window)
        driver.set_platform([&](const engine::app::Clock&) {
            events.begin_frame();
            return engine::render::pump_sdl_events(events, *window);
        });

    const velmora::ScenesSettings* settings = velmora::ScenesSettings::Instance();
    if (!settings) {
        std::fprintf(stderr, "mygame: %s is missing\n", engine::settings::path_of("ScenesSettings").string().c_str());
        return 1;
    }
    // Only the loading scene is loaded here; the behaviours in the scenes carry the start on to
    // the initialization scene and the first scene.
    try {
        scenes.load(settings->LoadingScene.SceneName());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mygame: %s\n", e.what());
        return 1;
    }
    if (window) {
        driver.run(60);
        engine::platform::preferences().save();
        return 0;
    }

    // The process ends with 0 on success, 1 when the start fails, 2 for bad arguments, 3 for a
    // missed click and 4 for a failed screenshot, which replaces a 3.
    int status = 0;
    for (long f = 0; f < args.frames; ++f) {
        for (const Click& c : args.clicks)
            if (c.frame == f) {
                // The click comes before the step of the same number, so WIDGET@10 acts on what
                // steps 0 to 9 left behind. A miss is reported and the run goes on.
                engine::scene::Object* o = scenes.find_widget(c.widget);
                if (!o || !events.click(*o)) {
                    std::fprintf(stderr, "mygame: widget \"%s\" is not on screen at frame %ld\n", c.widget.c_str(), f);
                    status = 3;
                }
            }
        // A fixed step makes the simulated time independent of the machine's speed: the default
        // 300 frames are 5 seconds.
        driver.step(1.0 / 60);
    }
    if (!args.screenshot.empty()) {
        auto list = scenes.scenes();
        if (!engine::render::screenshot(list, int(headless_size.x), int(headless_size.y), args.screenshot)) status = 4;
        else spdlog::info("mygame: screenshot {}", args.screenshot);
    }
    // The star count below is read from the preferences, not from the resource, and is 0 when
    // nothing is stored under Stars.
    engine::platform::preferences().save();
    spdlog::info("mygame: {} frames, {} stars", args.frames, engine::platform::preferences().get_int("Stars", 0));
    return status;
}
