#pragma once
// The game as one object: the frame driver, the loaded game scene and, per scene load, the
// plain wiring that stands in for the dependency-injection container (NakamaInstaller,
// NotificationInstaller, EcsStartup on its object). The program and the scenario tests
// both drive it: step(dt) is one frame.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "client/server/settings.hpp"
#include "client/server/wallet_port.hpp"
#include "engine/core/types.hpp"
#include "engine/platform/notifications.hpp"
#include "velmora/generated/enums.hpp"  // Kivo's own names (assets/Settings)

namespace engine::app {
class FrameDriver;
}
namespace engine::audio {
class Engine;
}
namespace engine::ecs {
class World;
}
namespace engine::platform {
class Preferences;
}
namespace engine::scene {
class Object;
class Scene;
class SceneManager;
}  // namespace engine::scene
namespace engine::tween {
class TweenManager;
}
namespace engine::ui {
class EventSystem;
class Layout;
}  // namespace engine::ui
namespace kivo::server {
class NakamaConnection;
class NotificationService;
class ServerApi;
struct Endpoint;
}  // namespace kivo::server

namespace velmora {
class SoundSystem;
}

namespace kivo::core {

class EcsStartup;

struct GameOptions {
    server::ConnectionSettings settings;
    std::string scene = "game";
    engine::Vec2 screen{1080, 1920};
    // Preferences and secrets live here (engine::platform::config_dir() when empty).
    std::filesystem::path home;
    // The server client; empty: the real HTTP client for the endpoint.
    std::function<std::shared_ptr<server::ServerApi>(const server::Endpoint&)> make_client;
    // The wallet layers; empty: engine/wallet against settings.walletUrl.
    std::function<server::WalletPorts()> make_wallet;
    // Notification delivery (default: the desktop); its clock (default: the system clock).
    std::function<std::unique_ptr<engine::platform::NotificationSink>()> make_notification_sink;
    engine::platform::Notifications::Clock notification_clock;
    // Sound through the audio device (the window); false: the silent engine (headless, tests).
    bool audio_device = false;
    // Start through the studio framework: the loading scene, the initialization scene, then the
    // game scene named by ScenesSettings (the program does; tests load the game scene directly).
    bool through_velmora = false;
    // Lets tests swap the schedule table of every EcsStartup built.
    std::function<void(EcsStartup&)> on_ecs_startup;
};

class Game {
public:
    // Loads the scene and starts it (NakamaConnection::Start, NotificationService::Start).
    // Throws engine::scene::SceneError when the scene cannot be loaded.
    explicit Game(GameOptions options);
    ~Game();
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    // One frame of dt seconds: platform events, pump, schedule, tweens, layout (+ present).
    void step(double dt);
    // Called at the end of each frame (renderer, screenshots).
    void set_present(std::function<void(Game&)> present);
    // Step 1 input (a window's events); returning false asks the loop to quit.
    void set_input(std::function<bool(Game&)> input);
    // Screen size in pixels for layout (a resized window).
    void set_screen(engine::Vec2 screen);
    engine::Vec2 screen() const;

    // Clicks the first active widget of that name at its centre, as a pointer would. Sign-in
    // entry points run at once; the world's handler systems see the event in the next step().
    // False when none is active or it cannot be hit.
    bool click(std::string_view widget);
    // A finger pressed and lifted at this screen point within the next frame (its input step),
    // as a touch would: widgets there get press/release/click, the frame sees the release.
    void tap(engine::Vec2 screen_point);
    // Types text into the first on-screen input field whose widget or object name is `field`
    // (focus, type, Enter). False when there is none or it takes no input.
    bool type_text(std::string_view field, std::string_view text);

    engine::app::FrameDriver& driver();
    engine::scene::SceneManager& scenes();
    engine::scene::Scene& scene();  // the game scene
    engine::scene::Object* find(std::string_view path);
    engine::ui::Layout& layout();
    engine::ui::EventSystem& events();
    engine::tween::TweenManager& tweens();
    engine::platform::Preferences& preferences();
    engine::platform::Notifications& notifications();
    engine::audio::Engine& audio();  // the mixer the scene's switches set
    // The framework's sound service the game's effects go through; null before the game scene.
    velmora::SoundSystem* sound();
    // False while the loading scene runs (through_velmora), before the game scene is loaded.
    bool game_scene_loaded() const;
    // Of the current scene load (rebuilt on each reload); connection() throws before it.
    server::NakamaConnection& connection();
    server::NotificationService& notificationService();
    EcsStartup& ecsStartup();
    engine::ecs::World* world();  // null before sign-in
    // How many times the scene has been loaded (1 at first, +1 per reload).
    int loads() const;
    // True while real HTTP requests are in flight (a headless run paces itself to them).
    bool network_busy() const;
    // Waits up to ms milliseconds of wall time for network activity (headless pacing).
    void wait_network(int ms);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::core
