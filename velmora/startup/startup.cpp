/*
 * Carries the game from start-up to its first scene and builds the service container.
 * InitializationSequence switches on the project systems, then the start point, whose
 * GameStartPoint loads the first scene but holds back its activation; once the load is far enough,
 * the sequence reports progress 1 and calls StartScene to release it. Progress passes through
 * LoadingSceneProgressor's event to the fading screen and the bar. Static fields of GameStartPoint
 * and PlayModeController carry state across scene loads, so a game begun in another scene can be
 * sent through loading first.
 */
#include "velmora/startup/startup.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/async/scheduler.hpp"
#include "engine/tween/tween.hpp"
#include "velmora/debug/debug_system.hpp"
#include "velmora/events/global_events.hpp"
#include "velmora/progress/progress.hpp"
#include "velmora/resources/resources.hpp"

namespace velmora {

namespace scn = engine::scene;

void from_json(const nlohmann::json& j, ScenesSettings& s) {
    s.LoadingScene = j.value("LoadingScene", std::string());
    s.InitializationScene = j.value("InitializationScene", std::string());
    s.FirstScene = j.value("FirstScene", std::string());
    s.autoStartLoading = j.value("autoStartLoading", true);
    const int mode = j.value("loadFirstSceneMode", 0);
    // For any other number, such as 2, the exception is caught by the settings loader, which logs
    // it and treats the whole asset as missing.
    if (mode != 0 && mode != 1) throw std::invalid_argument("loadFirstSceneMode must be 0 (single) or 1 (additive)");
    s.loadFirstSceneMode = mode == 1 ? scn::LoadMode::Additive : scn::LoadMode::Single;
}

namespace {
const ScenesSettings* scenes_settings(const char* who) {
    const ScenesSettings* s = ScenesSettings::Instance();
    if (!s) DebugSystem::LogError(fmt::format("[{}] - {} is missing; nothing is loaded", who, ScenesSettings::ResourcePath()));
    return s;
}
}  // namespace

// ---------------------------------------------------------------- start point

void GameStartPoint::awake() {
    // IsInitialized is static, so only the first start point to awake takes part in the
    // forwarding; later ones leave _goToSceneName empty.
    if (IsInitialized) return;
    IsInitialized = true;
    if (PlayModeController::IsForwardingToInitialization) {
        // Copied before FinalizeForwarding() is called; start() then loads this scene.
        _goToSceneName = PlayModeController::GetBackToSceneName;
        PlayModeController::FinalizeForwarding();
    }
}

SceneField GameStartPoint::FirstScene() {
    const ScenesSettings* s = Settings();
    return s ? s->FirstScene : SceneField();
}

bool GameStartPoint::AutoStartLoading() {
    const ScenesSettings* s = Settings();
    // A default-constructed ScenesSettings supplies the fallback, so the default stays in one
    // place.
    return s ? s->autoStartLoading : ScenesSettings().autoStartLoading;
}

scn::LoadMode GameStartPoint::LoadFirstSceneMode() {
    const ScenesSettings* s = Settings();
    return s ? s->loadFirstSceneMode : ScenesSettings().loadFirstSceneMode;
}

void GameStartPoint::start() {
    auto* scenes = host().scenes();
    if (!scenes) return;
    // A scene to go back to takes precedence over FirstScene. It loads with activation allowed and
    // its operation is not kept, so StartScene has nothing to release for it.
    if (!_goToSceneName.empty()) {
        scenes->load_async(_goToSceneName, scn::LoadMode::Single, true);
        _goToSceneName.clear();
        return;
    }
    if (!scenes_settings("GameStartPoint")) return;  // said once, naming the file
    // Loaded with activation held back; the operation is kept so that Sequence can read its
    // progress and StartScene can let it go.
    if (AutoStartLoading())
        _loadingSceneOperation = scenes->load_async(FirstScene().SceneName(), LoadFirstSceneMode(), false);
}

void GameStartPoint::StartScene() {
    // Without a pending operation, as when auto start is off, this does nothing.
    if (_loadingSceneOperation) _loadingSceneOperation->allow_activation = true;
}

std::string PlayModeController::InitializationScene() {
    const ScenesSettings* s = ScenesSettings::Instance();
    return s ? s->LoadingScene.SceneName() : std::string();
}

void PlayModeController::awake() {
    // An initialized start point means the game already came through the normal route, so nothing
    // is forwarded.
    if (GameStartPoint::IsInitialized) return;
    auto* scenes = host().scenes();
    const ScenesSettings* s = scenes_settings("PlayModeController");
    // Checked before any state changes: when forwarding is impossible, the flag stays as it was
    // and the scene's objects stay active.
    if (!scenes || !s) return;
    IsForwardingToInitialization = true;
    if (GetBackHere && scenes->active()) GetBackToSceneName = scenes->active()->name();
    // Active roots of every loaded scene are switched off, so this scene does not carry on as if
    // the game had been set up while the load is pending.
    for (scn::Scene* sc : scenes->scenes())
        for (auto& root : sc->roots())
            if (root->active_self()) root->set_active(false);
    // Loaded at the end of the frame: this scene's objects stay valid while the frame runs.
    scenes->load_async(s->LoadingScene.SceneName(), scn::LoadMode::Single, true);
}

void InitializationSceneLoader::awake() { scope_.spawn(StartInitializationScene(), "initialization scene"); }

engine::async::Task<void> InitializationSceneLoader::StartInitializationScene() {
    // The scene manager and settings are looked up after the wait, so their state at that moment
    // is what counts. The additive load leaves the current scene in place.
    co_await engine::async::delay(delay);
    const ScenesSettings* s = scenes_settings("InitializationSceneLoader");
    if (s && host().scenes()) host().scenes()->load_async(s->InitializationScene.SceneName(), scn::LoadMode::Additive, true);
}

// ---------------------------------------------------------------- progress

void LoadingSceneProgressor::SetProgress(float v) {
    // Stored before the event is raised, and listeners get the clamped value: SetProgress(1.3)
    // reports 1.
    progress = std::clamp(v, 0.f, 1.f);
    OnProgressChanged(progress);
}

void LoadingSceneProgressTarget::awake() {
    if (!object().canvas_group) object().canvas_group.emplace();  // the group it requires
    Progress = 0;
}

// Removes the subscription that InitializationSequence::awake added; it is matched by the same
// object and method.
void LoadingSceneProgressTarget::on_destroy() {
    // The progressor may outlive the loading screen (an additive first scene).
    if (auto* p = LoadingSceneProgressor::Instance())
        p->OnProgressChanged -= Action<float>(this, &LoadingSceneProgressTarget::SetProgress);
}

void LoadingSceneProgressTarget::SetProgress(float v) {
    Progress = v;
    // Compared with a tolerance rather than for equality; lower values such as 0.9 are only
    // stored.
    if (std::fabs(v - 1.f) < TOLERANCE) scope_.spawn(FadeOut(), "loading screen fade");
}

engine::async::Task<void> LoadingSceneProgressTarget::FadeOut() {
    scn::Object* o = &object();
    // With a tween manager the alpha eases to 0 over durationFade; without one it drops to 0 at
    // once. The wait below happens either way, so the object is switched off at the same time.
    if (tweens_) {
        tweens_->to<float>(o, [o] { return o->canvas_group ? o->canvas_group->alpha : 0.f; },
                           [o](float a) {
                               if (o->canvas_group) o->canvas_group->alpha = a;
                           },
                           0.f, durationFade);
    } else if (o->canvas_group) {
        o->canvas_group->alpha = 0;
    }
    // Waits in real time, so a changed game time scale does not alter it.
    co_await engine::async::delay_real(durationFade);
    if (o->canvas_group && !o->destroyed()) {
        if (tweens_) tweens_->kill_target(o, true);  // lands on alpha 0
        o->set_active(false);
    }
}

void LoadingSceneProgressBar::start() {
    bound_ = LoadingSceneProgressor::Instance();
    if (bound_) {
        // Progress reported before the subscription would be missed, so the current value is read
        // first.
        target_ = bound_->GetProgress();
        // The lambda is tagged with this as its owner, which is what lets on_destroy remove it
        // with a different lambda.
        bound_->OnProgressChanged += Action<float>([this](float v) { target_ = v; }, this);
    }
}

void LoadingSceneProgressBar::on_destroy() {
    // Unsubscribes only while the bound progressor is still the current instance; otherwise bound_
    // may point to one that is gone.
    if (bound_ && LoadingSceneProgressor::Instance() == bound_)
        bound_->OnProgressChanged -= Action<float>([](float) {}, this);  // equal to the one start() added
    bound_ = nullptr;
}

void LoadingSceneProgressBar::update() {
    if (!fill || !fill->image) return;
    const float step = speed * float(host().delta());
    // Rises at a limited speed but falls at once. With speed 3 and a 0.02 s frame the step is
    // 0.06: from 0.5 towards 0.53 it stops at 0.53, and a target of 0.2 is shown immediately.
    shown_ = shown_ < target_ ? std::min(target_, shown_ + step) : target_;
    fill->image->fill_amount = shown_;
}

void InitializationSequence::awake() {
    LoadingSceneProgressor* p = Progressor();
    // Subscribed before the sequence is spawned, so the loading screen gets its first report.
    // Without a progressor the sequence still runs.
    if (auto* target = host().find<LoadingSceneProgressTarget>(); target && p)
        p->OnProgressChanged += Action<float>(target, &LoadingSceneProgressTarget::SetProgress);
    _cancellation.spawn(Sequence(), "initialization sequence");
}

engine::async::Task<void> InitializationSequence::Sequence() {
    // Switched on one frame ahead of the start point, so what awakes under it is ready before
    // GameStartPoint acts.
    if (projectSystems) host().set_active(*projectSystems, true);
    co_await engine::async::next_frame();
    GameStartPoint* start = gameStartPoint ? host().get<GameStartPoint>(*gameStartPoint) : nullptr;
    const float captured = start && start->LoadingSceneOperation() ? start->LoadingSceneOperation()->progress() : 0.f;
    if (gameStartPoint) host().set_active(*gameStartPoint, true);
    while (is_active_and_enabled()) {
        if (auto* p = Progressor()) p->SetProgress(std::clamp(captured, 0.f, 1.f));
        // A load whose activation is held back counts as ready at 0.9, so waiting for 1 here would
        // wait on a release that only StartScene gives.
        if (start && start->LoadingSceneOperation() && start->LoadingSceneOperation()->progress() >= 0.9f) {
            // Reporting 1 starts the loading screen's fade; the short delay gives it a head start
            // before the new scene is activated.
            if (auto* p = Progressor()) p->SetProgress(1);
            co_await engine::async::delay(0.1);
            start->StartScene();
            co_return;
        }
        co_await engine::async::next_frame();
    }
}

// ---------------------------------------------------------------- services

void VelmoraSystemsInstaller::InstallBindings(engine::di::Container& c) const {
    using engine::di::Container;
    using engine::di::Disposable;
    using engine::di::Initializable;
    // Each under its own class and what it implements, as scene code and installers look them up.
    if (globalEventsSystem) c.bind<GlobalEventsSystem, Initializable, Disposable>();
    if (resourcesSystem) c.bind<ResourcesSystem>();
    // The factory resolves both other services, so the binding is made only when they are bound
    // too; progressSystem switched on alone binds nothing.
    if (progressSystem && resourcesSystem && globalEventsSystem)
        c.bind<ProgressSystem>([](Container& c) {
            return std::make_unique<ProgressSystem>(c.resolve<GlobalEventsSystem>(), c.resolve<ResourcesSystem>());
        });
    if (rewardsSystem && resourcesSystem)
        c.bind<RewardsSystem>([](Container& c) { return std::make_unique<RewardsSystem>(c.resolve<ResourcesSystem>()); });
    // The sources are copied into the factory, which therefore does not depend on this installer
    // still existing when it runs. Binding as Initializable as well exposes initialize(), which
    // starts the effect player.
    if (soundSystem)
        c.bind<SoundSystem, Initializable>([sources = audioSources](Container&) { return std::make_unique<SoundSystem>(sources); });
}

void VelmoraSystems::construct(engine::di::Container& c) {
    // Each service is optional: one that the installer left out gives a null pointer here instead
    // of an error.
    _globalEventsSystem = c.try_resolve<velmora::GlobalEventsSystem>();
    _progressSystem = c.try_resolve<velmora::ProgressSystem>();
    _resourcesSystem = c.try_resolve<velmora::ResourcesSystem>();
    _rewardsSystem = c.try_resolve<velmora::RewardsSystem>();
    _soundSystem = c.try_resolve<velmora::SoundSystem>();
}

namespace {
std::map<std::string, ProjectContext::Installer>& installer_registry() {
    // A function-local static is built on first use, so installers can be registered from other
    // static initializers whatever their order.
    static std::map<std::string, ProjectContext::Installer> m;
    return m;
}
}  // namespace

// Registering a name again replaces the earlier installer.
void ProjectContext::RegisterInstaller(std::string name, Installer installer) { installer_registry()[std::move(name)] = std::move(installer); }
void ProjectContext::ClearInstallers() { installer_registry().clear(); }

void ProjectContext::awake() {
    for (auto& name : installers) {
        auto it = installer_registry().find(name);
        if (it == installer_registry().end()) {
            // An unknown name is logged and skipped; the remaining installers still run.
            DebugSystem::LogError(fmt::format("[ProjectContext] - No installer is registered under \"{}\"", name));
            continue;
        }
        it->second(container_);
    }
    // Started only after every installer has added its bindings, and given to the host only once
    // started, so behaviours do not get a half-filled container.
    container_.start();
    host().set_container(&container_);
    host().dont_destroy_on_load(object());
}

void ProjectContext::on_destroy() {
    // Cleared only if the host still uses this container, so one set by another context is left
    // alone. It is detached before dispose() so that nothing resolves from a disposed container.
    if (host().container() == &container_) host().set_container(nullptr);
    container_.dispose();
}

}  // namespace velmora
