#pragma once
// How a game on the framework starts: a loading scene (loading screen), an initialization scene
// added on top (wakes the project's services), and the first scene loaded in the background with
// activation held until it is ready. All three are named in ScenesSettings.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/async/scope.hpp"
#include "engine/behaviour/behaviour.hpp"
#include "engine/di/container.hpp"
#include "engine/scene/scene.hpp"
#include "velmora/assets/singleton.hpp"
#include "velmora/events/delegate.hpp"
#include "velmora/settings/settings_asset.hpp"
#include "velmora/sound/sound_system.hpp"

namespace engine::ui {
class EventSystem;
}
namespace engine::tween {
class TweenManager;
}

namespace velmora {

class GlobalEventsSystem;
class ProgressSystem;
class ResourcesSystem;
class RewardsSystem;

struct SceneField {
    std::string sceneName;
    SceneField() = default;
    SceneField(std::string name) : sceneName(std::move(name)) {}
    const std::string& SceneName() const { return sceneName; }
    operator const std::string&() const { return sceneName; }
};

struct ScenesSettings : StaticSettingsAsset<ScenesSettings> {
    static constexpr const char* kClassName = "ScenesSettings";
    SceneField LoadingScene, InitializationScene, FirstScene;
    bool autoStartLoading = true;
    engine::scene::LoadMode loadFirstSceneMode = engine::scene::LoadMode::Single;
    friend void from_json(const nlohmann::json& j, ScenesSettings& s);
};

class GameStartPoint : public engine::behaviour::Behaviour {
public:
    static inline bool IsInitialized = false;

    static const ScenesSettings* Settings() { return ScenesSettings::Instance(); }
    // From the settings (without them: no scene, the defaults true and single).
    static SceneField FirstScene();
    static bool AutoStartLoading();
    static engine::scene::LoadMode LoadFirstSceneMode();
    const std::shared_ptr<engine::scene::LoadOperation>& LoadingSceneOperation() const { return _loadingSceneOperation; }
    float ProgressLoading() const { return _loadingSceneOperation ? _loadingSceneOperation->progress() : 0.f; }
    // Lets the held first scene activate.
    void StartScene();

protected:
    void awake() override;
    void start() override;

private:
    std::shared_ptr<engine::scene::LoadOperation> _loadingSceneOperation;
    std::string _goToSceneName;
};

class PlayModeController : public engine::behaviour::Behaviour {
public:
    static inline bool IsForwardingToInitialization = false;
    static inline std::string GetBackToSceneName;
    static void FinalizeForwarding() {
        IsForwardingToInitialization = false;
        GetBackToSceneName.clear();
    }
    bool GetBackHere = false;
    int execution_order() const override { return -150000; }
    static std::string InitializationScene();  // the settings' LoadingScene

protected:
    void awake() override;
};

class InitializationSceneLoader : public engine::behaviour::Behaviour {
public:
    float delay = 0.25f;
    engine::async::Task<void> StartInitializationScene();

protected:
    void awake() override;

private:
    engine::async::Scope scope_;
};

class LoadingSceneProgressor : public Singleton<LoadingSceneProgressor> {
public:
    static constexpr const char* kTypeName = "Velmora.LoadingSceneProgressor";
    LoadingSceneProgressor() { autoInitializeOnStart = true; }

    float Progress() const { return progress; }
    void Progress(float v) { SetProgress(v); }
    void SetProgress(float v);
    void AddProgress(float v) { SetProgress(progress + v); }
    float GetProgress() const { return progress; }
    void Initialize() override { SetProgress(0); }

    Event<float> OnProgressChanged;

protected:
    void on_destroy() override {
        OnProgressChanged.clear();
        Singleton<LoadingSceneProgressor>::on_destroy();
    }

private:
    float progress = 0;
};

class LoadingSceneProgressTarget : public engine::behaviour::Behaviour {
public:
    static constexpr float TOLERANCE = std::numeric_limits<float>::denorm_min();
    explicit LoadingSceneProgressTarget(engine::tween::TweenManager* tweens = nullptr) : tweens_(tweens) {}

    float durationFade = 0.25f;
    float Progress = 0;
    // Exactly 1 fades the loading screen out over durationFade and then hides it.
    void SetProgress(float v);

protected:
    void awake() override;
    void on_destroy() override;

private:
    engine::async::Task<void> FadeOut();
    engine::tween::TweenManager* tweens_;
    engine::async::Scope scope_;
};

// Shows the progressor's value as an image's fill (a loading bar), smoothly.
class LoadingSceneProgressBar : public engine::behaviour::Behaviour {
public:
    engine::scene::Object* fill = nullptr;  // the object whose image fills from the left
    float speed = 3.f;                    // fill per second towards the target value

protected:
    void start() override;
    void update() override;
    void on_destroy() override;

private:
    float shown_ = 0, target_ = 0;
    LoadingSceneProgressor* bound_ = nullptr;
};

class InitializationSequence : public engine::behaviour::Behaviour {
public:
    engine::scene::Object* projectSystems = nullptr;
    engine::scene::Object* gameStartPoint = nullptr;  // the object carrying the GameStartPoint
    int execution_order() const override { return 1; }

    static LoadingSceneProgressor* Progressor() { return LoadingSceneProgressor::Instance(); }
    engine::async::Task<void> Sequence();

protected:
    void awake() override;
    void on_disable() override { _cancellation.clear(); }

private:
    engine::async::Scope _cancellation;
};

// Binds the framework's services, each a single instance made when the container starts.
struct VelmoraSystemsInstaller {
    bool globalEventsSystem = true, resourcesSystem = true, rewardsSystem = true, soundSystem = true, progressSystem = true;
    AudioSources audioSources;
    void InstallBindings(engine::di::Container& c) const;
};

// The services for scene code that is not injected; none for a service the container lacks.
class VelmoraSystems : public Singleton<VelmoraSystems>, public engine::di::Injectable {
public:
    static constexpr const char* kTypeName = "Velmora.VelmoraSystems";
    velmora::GlobalEventsSystem* GlobalEventsSystem() const { return _globalEventsSystem; }
    velmora::ProgressSystem* ProgressSystem() const { return _progressSystem; }
    velmora::ResourcesSystem* ResourcesSystem() const { return _resourcesSystem; }
    velmora::RewardsSystem* RewardsSystem() const { return _rewardsSystem; }
    velmora::SoundSystem* SoundSystem() const { return _soundSystem; }
    void construct(engine::di::Container& c) override;

private:
    velmora::GlobalEventsSystem* _globalEventsSystem = nullptr;
    velmora::ProgressSystem* _progressSystem = nullptr;
    velmora::ResourcesSystem* _resourcesSystem = nullptr;
    velmora::RewardsSystem* _rewardsSystem = nullptr;
    velmora::SoundSystem* _soundSystem = nullptr;
};

// The container of a run: on waking it runs the installers registered under the names it lists,
// starts the container (the services initialise), hands it to the behaviour host and keeps its
// object across scene loads. Place it on the initialization scene's projectSystems object.
class ProjectContext : public engine::behaviour::Behaviour {
public:
    using Installer = std::function<void(engine::di::Container&)>;
    static void RegisterInstaller(std::string name, Installer installer);
    static void ClearInstallers();
    std::vector<std::string> installers;
    engine::di::Container& Container() { return container_; }
    int execution_order() const override { return -9000; }  // before the project's behaviours wake

protected:
    void awake() override;
    void on_destroy() override;

private:
    engine::di::Container container_;
};

// "behaviours" factories for scene files: GameStartPoint, PlayModeController,
// InitializationSceneLoader, InitializationSequence, LoadingSceneProgressor,
// LoadingSceneProgressTarget, LoadingSceneProgressBar, VelmoraSystems, ProjectContext,
// GlobalEventInvoker, GlobalEventListener, DebugMark, ReleaseMark, AutoDontDestroyOnLoad,
// SingleAudioListenerUpdater, and the screen helpers.
void RegisterBehaviours(engine::behaviour::Behaviours& host, engine::tween::TweenManager* tweens);
// Clicks of the event system reach the behaviours on the clicked widget's object (a
// GlobalEventInvoker raises its event). The host must outlive the listener; returns its id.
int ConnectClicks(engine::behaviour::Behaviours& host, engine::ui::EventSystem& events);

}  // namespace velmora
