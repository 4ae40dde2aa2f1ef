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

namespace kivo::ui {
class EventSystem;
}
namespace kivo::tween {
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
    kivo::scene::LoadMode loadFirstSceneMode = kivo::scene::LoadMode::Single;
    friend void from_json(const nlohmann::json& j, ScenesSettings& s);
};

class GameStartPoint : public kivo::behaviour::Behaviour {
public:
    static inline bool IsInitialized = false;

    static const ScenesSettings* Settings() { return ScenesSettings::Instance(); }
    // From the settings (without them: no scene, the defaults true and single).
    static SceneField FirstScene();
    static bool AutoStartLoading();
    static kivo::scene::LoadMode LoadFirstSceneMode();
    const std::shared_ptr<kivo::scene::LoadOperation>& LoadingSceneOperation() const { return _loadingSceneOperation; }
    float ProgressLoading() const { return _loadingSceneOperation ? _loadingSceneOperation->progress() : 0.f; }
    // Lets the held first scene activate.
    void StartScene();

protected:
    void awake() override;
    void start() override;

private:
    std::shared_ptr<kivo::scene::LoadOperation> _loadingSceneOperation;
    std::string _goToSceneName;
};

class PlayModeController : public kivo::behaviour::Behaviour {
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

class InitializationSceneLoader : public kivo::behaviour::Behaviour {
public:
    float delay = 0.25f;
    kivo::async::Task<void> StartInitializationScene();

protected:
    void awake() override;

private:
    kivo::async::Scope scope_;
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

class LoadingSceneProgressTarget : public kivo::behaviour::Behaviour {
public:
    static constexpr float TOLERANCE = std::numeric_limits<float>::denorm_min();
    explicit LoadingSceneProgressTarget(kivo::tween::TweenManager* tweens = nullptr) : tweens_(tweens) {}

    float durationFade = 0.25f;
    float Progress = 0;
    // Exactly 1 fades the loading screen out over durationFade and then hides it.
    void SetProgress(float v);

protected:
    void awake() override;
    void on_destroy() override;

private:
    kivo::async::Task<void> FadeOut();
    kivo::tween::TweenManager* tweens_;
    kivo::async::Scope scope_;
};

// Shows the progressor's value as an image's fill (a loading bar), smoothly.
class LoadingSceneProgressBar : public kivo::behaviour::Behaviour {
public:
    kivo::scene::Object* fill = nullptr;  // the object whose image fills from the left
    float speed = 3.f;                    // fill per second towards the target value

protected:
    void start() override;
    void update() override;
    void on_destroy() override;

private:
    float shown_ = 0, target_ = 0;
    LoadingSceneProgressor* bound_ = nullptr;
};

class InitializationSequence : public kivo::behaviour::Behaviour {
public:
    kivo::scene::Object* projectSystems = nullptr;
    kivo::scene::Object* gameStartPoint = nullptr;  // the object carrying the GameStartPoint
    int execution_order() const override { return 1; }

    static LoadingSceneProgressor* Progressor() { return LoadingSceneProgressor::Instance(); }
    kivo::async::Task<void> Sequence();

protected:
    void awake() override;
    void on_disable() override { _cancellation.clear(); }

private:
    kivo::async::Scope _cancellation;
};

// Binds the framework's services, each a single instance made when the container starts.
struct VelmoraSystemsInstaller {
    bool globalEventsSystem = true, resourcesSystem = true, rewardsSystem = true, soundSystem = true, progressSystem = true;
    AudioSources audioSources;
    void InstallBindings(kivo::di::Container& c) const;
};

// The services for scene code that is not injected; none for a service the container lacks.
class VelmoraSystems : public Singleton<VelmoraSystems>, public kivo::di::Injectable {
public:
    static constexpr const char* kTypeName = "Velmora.VelmoraSystems";
    velmora::GlobalEventsSystem* GlobalEventsSystem() const { return _globalEventsSystem; }
    velmora::ProgressSystem* ProgressSystem() const { return _progressSystem; }
    velmora::ResourcesSystem* ResourcesSystem() const { return _resourcesSystem; }
    velmora::RewardsSystem* RewardsSystem() const { return _rewardsSystem; }
    velmora::SoundSystem* SoundSystem() const { return _soundSystem; }
    void construct(kivo::di::Container& c) override;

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
class ProjectContext : public kivo::behaviour::Behaviour {
public:
    using Installer = std::function<void(kivo::di::Container&)>;
    static void RegisterInstaller(std::string name, Installer installer);
    static void ClearInstallers();
    std::vector<std::string> installers;
    kivo::di::Container& Container() { return container_; }
    int execution_order() const override { return -9000; }  // before the project's behaviours wake

protected:
    void awake() override;
    void on_destroy() override;

private:
    kivo::di::Container container_;
};

// "behaviours" factories for scene files: GameStartPoint, PlayModeController,
// InitializationSceneLoader, InitializationSequence, LoadingSceneProgressor,
// LoadingSceneProgressTarget, LoadingSceneProgressBar, VelmoraSystems, ProjectContext,
// GlobalEventInvoker, GlobalEventListener, DebugMark, ReleaseMark, AutoDontDestroyOnLoad,
// SingleAudioListenerUpdater, and the screen helpers.
void RegisterBehaviours(kivo::behaviour::Behaviours& host, kivo::tween::TweenManager* tweens);
// Clicks of the event system reach the behaviours on the clicked widget's object (a
// GlobalEventInvoker raises its event). The host must outlive the listener; returns its id.
int ConnectClicks(kivo::behaviour::Behaviours& host, kivo::ui::EventSystem& events);

}  // namespace velmora
