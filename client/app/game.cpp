/*
 * Builds the running client and drives it frame by frame. The constructor creates the engine
 * services, hooks the scene manager's load and unload callbacks to wire() and unwire(), and
 * registers the steps of a frame with the driver. Each load of the scene named in options.scene
 * gets a fresh Loaded with the connection, notifications, ECS world and progress view, and
 * unloading that scene destroys it. Widget events pass through on_widget, which plays a sound,
 * calls the sign-in methods and then forwards the event to the emitter. Outside callers act
 * through Game, whose methods forward to Impl.
 */
#include "client/app/game.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <map>
#include <utility>
#include <vector>

#include "client/app/progress_view.hpp"
#include "client/app/wallet_ports.hpp"
#include "client/core/converters.hpp"
#include "client/core/ecs_startup.hpp"
#include "client/core/installers.hpp"
#include "client/core/ui_emitter.hpp"
#include "client/pet/touch_reaction.hpp"
#include "client/memory/installers.hpp"
#include "client/server/http_server_api.hpp"
#include "engine/app/frame_driver.hpp"
#include "engine/audio/engine.hpp"
#include "engine/audio/scene_audio.hpp"
#include "engine/ecs/converter.hpp"
#include "engine/ecs/systems.hpp"
#include "engine/net/http_client.hpp"
#include "engine/platform/preferences.hpp"
#include "engine/scene/scene.hpp"
#include "engine/tween/tween.hpp"
#include "engine/ui/event_system.hpp"
#include "engine/ui/layout.hpp"
#include "engine/platform/paths.hpp"
#include "engine/platform/uri.hpp"
#include "engine/behaviour/behaviour.hpp"
#include "engine/di/container.hpp"
#include "velmora/progress/progress.hpp"
#include "velmora/resources/name_hash.hpp"
#include "velmora/sound/sound_system.hpp"
#include "velmora/resources/prefs.hpp"
#include "velmora/resources/resources.hpp"
#include "velmora/startup/startup.hpp"

namespace kivo::core {

// What one load of the game scene wires up; torn down before the scene goes.
struct Loaded {
    // Members are destroyed from the bottom up. The progress view is built on the connection, and
    // the ECS startup keeps raw pointers to the connection and the notification service, so both
    // must stay below these two.
    std::unique_ptr<server::NakamaConnection> nakama;
    std::unique_ptr<server::NotificationService> notifications;
    std::unique_ptr<EcsStartup> ecs;
    // Owned by the scene. When the scene has no such object this stays null and update() never
    // starts the world.
    engine::scene::Object* ecsObject = nullptr;
    std::unique_ptr<ProgressView> progress;
};

// Members that take a reference stand below what they refer to: driver after tweens, sceneAudio
// after audio, events after layout. Destruction runs in reverse, so keep that order when adding or
// moving a member.
struct Game::Impl {
    GameOptions options;
    engine::tween::TweenManager tweens;
    engine::app::FrameDriver driver{engine::async::Scheduler::main(), &tweens};
    engine::net::HttpClient http;
    std::unique_ptr<engine::audio::Engine> audio;
    std::unique_ptr<engine::audio::SceneAudio> sceneAudio;
    std::unique_ptr<engine::platform::Preferences> prefs;
    std::unique_ptr<engine::platform::Notifications> notifications;
    engine::ecs::ConverterRegistry converters;
    engine::scene::SceneManager scenes;
    engine::ui::Layout layout;
    engine::ui::EventSystem events{layout};
    UiEmitter emitter;
    std::unique_ptr<Loaded> loaded;
    // The studio framework's start: the loading and initialization scenes' behaviours.
    std::unique_ptr<engine::behaviour::Behaviours> behaviours;
    // The framework's services when the game scene is loaded directly (tests): the same
    // installer the initialization scene runs.
    std::unique_ptr<engine::di::Container> services;
    velmora::SoundSystem* sound = nullptr;  // the game's effects, when the services have one
    std::uint64_t frame = 0;
    // Together with lastSoundFrame this remembers the last effect sent to SoundSystem, so
    // play_effect can drop a repeat within the same frame.
    velmora::Sound lastSound = velmora::Sound::None;
    std::uint64_t lastSoundFrame = 0;
    std::function<void(Game&)> present;
    std::function<bool(Game&)> input;
    std::vector<engine::Vec2> taps;  // delivered in the next frame's input step
    Game* self = nullptr;
    int loads = 0;

    void wire(engine::scene::Scene& s) {
        if (s.name() != options.scene) return;  // the loading and initialization scenes are Velmora's
        // Counts loads of the game scene only, reloads included.
        ++loads;
        sceneAudio->attach(s);
        // The container comes from the framework's start when there is one, else from the directly
        // built services. It may be null, so everything resolved from it below may be null too.
        engine::di::Container* c = behaviours && behaviours->container() ? behaviours->container() : services.get();
        sound = c ? c->try_resolve<velmora::SoundSystem>() : nullptr;
        s.sound_hook = [this](std::string_view clip) { play_effect(clip); };  // the navigation's sounds
        auto l = std::make_unique<Loaded>();
        server::ConnectionDeps deps;
        deps.settings = options.settings;
        // The default client shares this object's HttpClient, which the platform step polls each
        // frame. A factory from the options replaces it entirely.
        deps.make_client = options.make_client ? options.make_client : [this](const server::Endpoint& e) {
            return server::make_http_server_api(e, http);
        };
        deps.wallet = options.make_wallet ? options.make_wallet() : default_wallet_ports(options.settings, http);
        deps.preferences = prefs.get();
        deps.tweens = &tweens;
        deps.reload_scene = [this] { scenes.request_reload(); };
        l->nakama = NakamaInstaller(s, std::move(deps));
        l->notifications = NotificationInstaller(*notifications);
        l->ecsObject = s.find(paths::kEcsStartup);
        l->ecs = std::make_unique<EcsStartup>(s, emitter, s.find(paths::kNoEnergyNotification), converters);
        l->ecs->installed().nakama = l->nakama.get();
        l->ecs->installed().notificationService = l->notifications.get();
        memory::install_memory(s, l->ecs->installed());
        // The callback reads loaded when it runs, not now, because the progress view is created
        // further down. update() starts the world only once loaded is set, so by then the view can
        // be shared. It also captures the scene by reference, so the world must be gone before the
        // scene is.
        l->ecs->set_engine_shares([this, &s](engine::ecs::Systems& systems) {
            systems.share(&events);
            systems.share(&layout);
            systems.share(&tweens);
            systems.share(&s);
            systems.share(prefs.get());  // the audio settings are saved there
            if (loaded) systems.share<meta::ProgressReader>(loaded->progress.get());
        });
        if (options.on_ecs_startup) options.on_ecs_startup(*l->ecs);
        l->progress = std::make_unique<ProgressView>(s, *l->nakama, c ? c->try_resolve<velmora::ProgressSystem>() : nullptr,
                                                     c ? c->try_resolve<velmora::RewardsSystem>() : nullptr, sound, tweens);
        // loaded is set before the two Start() calls, so anything they trigger that looks at it
        // finds the new objects.
        loaded = std::move(l);
        loaded->nakama->Start();
        loaded->notifications->Start();
    }

    void unwire(engine::scene::Scene& s) {
        // Done for every scene, the loading ones included, so the event system is told before any
        // scene's objects go.
        events.forget(s);
        if (s.name() != options.scene) return;
        s.sound_hook = nullptr;
        sceneAudio->detach(s);
        if (loaded) {
            // Teardown runs while the connection, notifications and progress view still exist; the
            // reset then destroys them all.
            loaded->ecs->Teardown();
            loaded.reset();
        }
        // Tweens hold raw pointers into the scene's objects.
        tweens.kill_all();
    }

    // Sign-in screen entry points are called directly; everything else goes to the world.
    void on_widget(const engine::ui::WidgetEvent& e) {
        // The pet answers a touch with its own voice, every other control with the click.
        const bool pet = e.widget == "TouchKivo";
        // An event marked raised makes no sound here, but it still goes through the rest of the
        // method.
        if (e.kind == engine::ui::EventKind::Click && !e.raised) play_effect(pet ? "kivo_happy" : "click");
        if (pet && e.kind == engine::ui::EventKind::Click && loaded && loaded->ecs->world())
            pet::OnTouchKivo(*loaded->ecs->world(), tweens);
        if (loaded && e.kind == engine::ui::EventKind::Click) {
            auto& n = *loaded->nakama;
            if (e.widget == "CallAutorization") n.CallAutorization();
            else if (e.widget == "CallAutorizationMetamask") n.CallAutorizationMetamask();
            else if (e.widget == "CheckReferalLink") n.CheckReferalLink();
            else if (e.widget == "LogOut") n.LogOut();
            else if (e.widget == "TestWallet") n.TestWallet();
        }
        // Every event is passed on, including the sign-in clicks handled above and kinds other
        // than Click.
        emitter.emit(e);
    }

    // An effect by clip name ("click", or a navigation rule's "Click"): through SoundSystem when it
    // lists the clip (its spacing and its switch, under the Sounds group the settings silence),
    // else straight on the mixer as before.
    void play_effect(std::string_view clip) {
        const velmora::Sound s = sound ? sound_for(clip) : velmora::Sound::None;
        if (s == velmora::Sound::None) {
            sceneAudio->play_sound(clip);
            return;
        }
        // A button and its navigation rule both ask for the click: one sound, not two spaced apart.
        if (s == lastSound && lastSoundFrame == frame) return;
        lastSound = s;
        lastSoundFrame = frame;
        sound->PlaySound(s);
    }

    // Finds the Sound member for a clip, or None when the settings are absent or list no match.
    // Only entries with exactly one clip count, matched by entry name or by the converted clip
    // name. With an entry named "Click" holding the clip "click", a request for "Click" matches by
    // name, and one for "click" matches if clip_name yields "click".
    static velmora::Sound sound_for(std::string_view clip) {
        const auto* settings = velmora::SoundSettings::Instance();
        if (!settings) return velmora::Sound::None;
        const std::string engine_clip = engine::audio::SceneAudio::clip_name(clip);
        for (const auto& e : settings->sounds) {
            if (e.clips.size() != 1 || (e.name != clip && e.clips.front() != engine_clip)) continue;
            const auto v = static_cast<velmora::Sound>(velmora::name_hash(e.name));
            // The hash of a listed name need not be a member of the enum. If it is not, the search
            // goes on with the next entry.
            for (velmora::Sound m : velmora::kSoundMembers)
                if (m == v) return v;
        }
        return velmora::Sound::None;
    }

    void update() {
        if (!loaded) return;
        EcsStartup& ecs = *loaded->ecs;
        // The world starts on the first frame its object is active in the hierarchy and gets its
        // first Update in that same frame. While the object is inactive the world stands still but
        // is kept.
        bool active = loaded->ecsObject && loaded->ecsObject->active_in_hierarchy();
        if (active && !ecs.started()) ecs.Start();
        if (active) ecs.Update();
    }

    // Shared by both ways of starting. The audio sources must be filled in before InstallBindings,
    // which takes them from the installer.
    void install_services(engine::di::Container& c) {
        velmora::VelmoraSystemsInstaller systems;
        systems.audioSources = velmora::AudioSources::Create(*audio);
        systems.InstallBindings(c);
        velmora::ProgressSystemResourcesInstaller{}.InstallBindings(c);
    }
};

Game::Game(GameOptions options) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.self = this;
    m.options = std::move(options);
    // The game's folders stay ~/.config/kivo and ~/.local/share/kivo, where players' data already is.
    engine::platform::set_app_name("kivo");
    if (!m.options.home.empty()) {
        engine::platform::set_config_dir(m.options.home / "config");
        engine::platform::set_data_dir(m.options.home / "data");
    }
    // The app name and folders are set before this, so that the default file is worked out from
    // them. Creating the preferences earlier could pick the wrong folder.
    m.prefs = std::make_unique<engine::platform::Preferences>(engine::platform::Preferences::default_file());
    m.notifications = std::make_unique<engine::platform::Notifications>(
        m.options.make_notification_sink ? m.options.make_notification_sink() : engine::platform::make_desktop_sink(),
        m.options.notification_clock);
    m.audio = engine::audio::make_engine(/*headless=*/!m.options.audio_device);
    m.sceneAudio = std::make_unique<engine::audio::SceneAudio>(*m.audio);
    register_game_converters(m.converters);
    m.events.set_sink([&m](const engine::ui::WidgetEvent& e) { m.on_widget(e); });
    // Both hooks must be in place before the first load below, or that scene would never be wired.
    // They capture Impl by reference, which works because it lives on the heap at a fixed address.
    m.scenes.on_loaded = [&m](engine::scene::Scene& s) { m.wire(s); };
    m.scenes.on_unloading = [&m](engine::scene::Scene& s) { m.unwire(s); };

    m.driver.set_platform([&m](const engine::app::Clock&) {
        // The count goes up before any input is handled, so all sounds asked for by this frame's
        // clicks carry the same number.
        ++m.frame;
        m.events.begin_frame();
        bool go_on = m.input ? m.input(*m.self) : true;
        // The queue is emptied before delivery. A handler that calls tap() therefore adds to the
        // next frame's taps and does not change the list being walked.
        for (engine::Vec2 p : std::exchange(m.taps, {})) {
            m.events.pointer_down(0, p);
            m.events.pointer_up(0, p);
        }
        if (m.loaded) m.loaded->nakama->Client().Poll();
        m.http.poll();
        // A false from the input callback is returned to the driver only after the taps and
        // network polls of this frame are done.
        return go_on;
    });
    m.driver.add_update([&m](const engine::app::Clock&) { m.update(); }, "EcsStartup");
    m.driver.add_update([&m](const engine::app::Clock& c) {
        m.notifications->update();
        m.scenes.update(static_cast<float>(c.delta()));
    }, "scene");
    m.driver.set_present([&m](const engine::app::Clock& c) {
        // Layout comes first, so the present callback sees the positions of this frame's updates
        // and the next frame's clicks are tested against them. Audio runs on real_delta, while the
        // scene update above uses delta.
        m.layout.update(m.scenes, m.options.screen);
        if (m.present) m.present(*m.self);
        m.sceneAudio->update(c.real_delta());
        m.scenes.end_frame();
    });

    if (m.options.through_velmora) {
        // Velmora's start: the loading scene, the initialization scene (its services), and the game
        // scene loaded in the background and shown when ready (assets/Settings/ScenesSettings.json).
        velmora::UsePreferences(m.prefs.get());
        // This flag is static and outlives a Game, so without the reset a second one in the same
        // process would look already started.
        velmora::GameStartPoint::IsInitialized = false;  // a new game is a new run
        velmora::PlayModeController::FinalizeForwarding();
        m.behaviours = std::make_unique<engine::behaviour::Behaviours>(&m.scenes);
        m.behaviours->attach();
        velmora::RegisterBehaviours(*m.behaviours, &m.tweens);
        velmora::ProjectContext::RegisterInstaller("Kivo", [&m](engine::di::Container& c) { m.install_services(c); });
        m.driver.add_update([&m](const engine::app::Clock& c) { m.behaviours->update(c); }, "behaviours");
        const auto* start = velmora::ScenesSettings::Instance();
        if (!start) throw engine::scene::SceneError("assets/Settings/ScenesSettings.json is missing");
        // From here on options.scene is the name wire() and unwire() compare with, so it has to be
        // replaced before the first load.
        m.options.scene = start->FirstScene.SceneName();
        m.scenes.load(start->LoadingScene.SceneName());
    } else {
        velmora::UsePreferences(m.prefs.get());
        m.services = std::make_unique<engine::di::Container>();
        m.install_services(*m.services);
        // The services start before the scene loads, because wire() resolves the sound, progress
        // and rewards systems from this container.
        m.services->start();
        m.scenes.load(m.options.scene);
    }
    // Lay out once so the first frame's clicks can hit.
    m.layout.update(m.scenes, m.options.screen);
}

// Each unload goes through unwire(), which needs the event system, tweens and services alive. The
// preferences pointer is cleared after the services are gone, and the object itself lives until
// impl_ is destroyed.
Game::~Game() {
    Impl& m = *impl_;
    // Scene operations and the world go before the services they use.
    for (engine::scene::Scene* s : m.scenes.scenes()) m.scenes.unload(*s);
    m.behaviours.reset();  // the services (the persistent scene's container) go with it
    m.services.reset();
    velmora::UsePreferences(nullptr);
    if (m.options.through_velmora) {
        velmora::ProjectContext::ClearInstallers();  // they hold this game
    }
    engine::platform::uri_opener().unregister_scheme_handler("wc");  // it holds our HTTP client
}

void Game::step(double dt) { impl_->driver.step(dt); }
void Game::set_present(std::function<void(Game&)> present) { impl_->present = std::move(present); }
void Game::set_input(std::function<bool(Game&)> input) { impl_->input = std::move(input); }
void Game::set_screen(engine::Vec2 screen) { impl_->options.screen = screen; }
engine::Vec2 Game::screen() const { return impl_->options.screen; }

// Acts at once, unlike tap(), and returns false when no loaded scene has the widget. Otherwise the
// answer is the event system's.
bool Game::click(std::string_view widget) {
    engine::scene::Object* o = impl_->scenes.find_widget(widget);
    if (!o) return false;
    return impl_->events.click(*o);
}

// Only queued here: the press and release are delivered together in the platform step of the next
// step() call.
void Game::tap(engine::Vec2 screen_point) { impl_->taps.push_back(screen_point); }

// Looks through the laid-out items, so a field must be in the current layout to be found. The
// first input whose object name or widget matches is taken; if that one is not interactable the
// call returns false without trying others. Focus comes first because the text and the submit
// carry no target of their own.
bool Game::type_text(std::string_view field, std::string_view text) {
    engine::scene::Object* target = nullptr;
    for (const auto& item : impl_->layout.ui_items()) {
        engine::scene::Object* o = item.object;
        if (o && o->input && (o->name() == field || o->widget == field)) {
            target = o;
            break;
        }
    }
    if (!target || !target->input->interactable) return false;
    impl_->events.focus(target);
    impl_->events.text_input(text);
    impl_->events.submit();
    return true;
}

engine::app::FrameDriver& Game::driver() { return impl_->driver; }
engine::scene::SceneManager& Game::scenes() { return impl_->scenes; }
engine::scene::Scene& Game::scene() {
    engine::scene::Scene* s = impl_->scenes.active();
    if (!s) throw std::logic_error("no game scene loaded");
    return *s;
}
engine::scene::Object* Game::find(std::string_view path) { return impl_->scenes.find(path); }
engine::ui::Layout& Game::layout() { return impl_->layout; }
engine::ui::EventSystem& Game::events() { return impl_->events; }
engine::tween::TweenManager& Game::tweens() { return impl_->tweens; }
engine::platform::Preferences& Game::preferences() { return *impl_->prefs; }
engine::platform::Notifications& Game::notifications() { return *impl_->notifications; }
engine::audio::Engine& Game::audio() { return *impl_->audio; }
// Null until a game scene has been wired, and also afterwards if the container has no SoundSystem.
velmora::SoundSystem* Game::sound() { return impl_->sound; }
// Throws before the game scene is loaded, which in the framework's start is some frames after
// construction. Do not keep the reference across a reload, since each load creates a new
// connection.
server::NakamaConnection& Game::connection() {
    if (!impl_->loaded) throw std::logic_error("the game scene is not loaded yet");
    return *impl_->loaded->nakama;
}
bool Game::game_scene_loaded() const { return impl_->loaded != nullptr; }
// This and ecsStartup() have no check of their own: call them only while game_scene_loaded() is
// true.
server::NotificationService& Game::notificationService() { return *impl_->loaded->notifications; }
EcsStartup& Game::ecsStartup() { return *impl_->loaded->ecs; }
// Null without a loaded game scene; the startup's own world() can be null too, so callers test the
// result.
engine::ecs::World* Game::world() { return impl_->loaded ? impl_->loaded->ecs->world() : nullptr; }
int Game::loads() const { return impl_->loads; }
void Game::wait_network(int ms) { impl_->http.wait(std::chrono::milliseconds(ms)); }
bool Game::network_busy() const {
    return impl_->http.in_flight() > 0;
}

}  // namespace kivo::core
