// The start point: loading scene, initialization scene, first scene.
#include <fstream>

#include <gtest/gtest.h>

#include "engine/scene/assets.hpp"
#include "engine/scene/scene.hpp"
#include "engine/tween/tween.hpp"
#include "velmora/progress/progress.hpp"
#include "velmora/startup/startup.hpp"
#include "velmora/tests/support.hpp"

using namespace velmora;
using velmora::testing::frames;
using velmora::testing::TempHome;
namespace scn = engine::scene;

namespace {

// Runs the whole start sequence against scene files written into a temporary folder. The
// constructor resets static state, writes the scenes and settings, and attaches the behaviours; a
// test then loads a scene and calls frame() until the expected objects appear.
struct StartRun {
    TempHome home;
    // Read before the constructor body changes the root, so the destructor can put it back.
    std::filesystem::path old_assets = scn::assets_root();
    scn::SceneManager scenes;
    engine::tween::TweenManager tweens;
    std::unique_ptr<engine::behaviour::Behaviours> host;
    int installs = 0;

    explicit StartRun(bool autoStart = true) {
        velmora::testing::set_debug_settings("{}");
        // Static state outlives a test, so initialization and forwarding are cleared before each
        // run.
        GameStartPoint::IsInitialized = false;
        PlayModeController::FinalizeForwarding();
        scn::set_assets_root(home.dir());
        // Opening an output stream does not create folders, so this must come before the first
        // write().
        std::filesystem::create_directories(home.dir() / "scenes");
        write("loading", R"({"objects": [
            {"name": "Progressor", "behaviours": [{"type": "LoadingSceneProgressor"}]},
            {"name": "Canvas", "canvas": {}, "children": [
              {"name": "Screen", "canvasGroup": {}, "behaviours": [{"type": "LoadingSceneProgressTarget"}]}]},
            {"name": "Loader", "behaviours": [{"type": "InitializationSceneLoader", "values": {"delay": 0.25}}]}]})");
        // Systems and Start begin inactive, and the sequence is given both by name. The installer
        // name "Test" must match the one registered below.
        write("init", R"({"objects": [
            {"name": "Systems", "active": false, "behaviours": [{"type": "ProjectContext", "values": {"installers": ["Test"]}}]},
            {"name": "Start", "active": false, "behaviours": [{"type": "GameStartPoint"}]},
            {"name": "Sequence", "behaviours": [{"type": "InitializationSequence",
               "values": {"projectSystems": "Systems", "gameStartPoint": "Start"}}]}]})");
        write("first", R"({"objects": [{"name": "FirstMarker"}]})");
        // With GetBackHere the flow returns to this scene after initialization; "plain" leaves it
        // out and ends in the first scene. The marker objects let has() tell which scene is
        // loaded.
        write("other", R"({"objects": [{"name": "OtherMarker", "behaviours": [{"type": "PlayModeController", "values": {"GetBackHere": true}}]}]})");
        write("plain", R"({"objects": [{"name": "PlainMarker", "behaviours": [{"type": "PlayModeController"}]}]})");
        auto s = std::make_shared<ScenesSettings>();
        from_json(nlohmann::json{{"LoadingScene", "loading"}, {"InitializationScene", "init"}, {"FirstScene", "first"},
                                 {"autoStartLoading", autoStart}},
                  *s);
        ScenesSettings::SetInstance(s);
        // The callback keeps a pointer to this fixture, so the destructor has to clear the
        // installers.
        ProjectContext::RegisterInstaller("Test", [this](engine::di::Container& c) {
            ++installs;
            // These flags bind no SoundSystem, which the first test checks at its end.
            VelmoraSystemsInstaller{true, true, true, false, true, {}}.InstallBindings(c);
        });
        // The host is attached and the behaviour types registered before a test loads its first
        // scene, because the scenes name their behaviours by type.
        host = std::make_unique<engine::behaviour::Behaviours>(&scenes);
        host->attach();
        RegisterBehaviours(*host, &tweens);
    }
    ~StartRun() {
        // The behaviours go first, while the installers, settings, tweens and scenes they work
        // with still exist.
        host.reset();
        ProjectContext::ClearInstallers();
        ScenesSettings::Unload();
        // The destructor body runs before the members are destroyed, so the root stops pointing at
        // the temporary folder before home goes away.
        scn::set_assets_root(old_assets);
    }
    void write(const std::string& name, const std::string& json) {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // when write() returns.
        std::ofstream(home.dir() / "scenes" / (name + ".json")) << json;
    }
    // One step of the game. Behaviours update before tweens, and tweens before scenes; end_frame()
    // closes the step. The default is 1/60 s, so waits in the tests count as 60 frames per second.
    void frame(double dt = 1.0 / 60) {
        frames(1, dt);
        host->update(dt, dt);
        tweens.update(dt, dt);
        scenes.update(float(dt));
        scenes.end_frame();
    }
    bool has(const char* path) const { return scenes.find(path) != nullptr; }
};

}  // namespace

TEST(StartPoint, LoadingThenInitializationThenTheFirstScene) {
    StartRun run;
    run.scenes.load("loading");
    auto* progressor = LoadingSceneProgressor::Instance();
    ASSERT_NE(progressor, nullptr);
    std::vector<float> seen;
    progressor->OnProgressChanged += Action<float>([&](float v) { seen.push_back(v); });
    // Ten frames are about 0.17 s, short of the delay; the next ten bring the total to about 0.33
    // s and pass it.
    for (int i = 0; i < 10; ++i) run.frame();
    EXPECT_EQ(run.scenes.find_scene("init"), nullptr);  // the loader waits 0.25 s
    for (int i = 0; i < 10; ++i) run.frame();
    ASSERT_NE(run.scenes.find_scene("init"), nullptr);
    EXPECT_EQ(run.installs, 1);
    EXPECT_TRUE(GameStartPoint::IsInitialized);
    auto* screen = run.scenes.find("Canvas/Screen");
    bool faded = false;
    for (int i = 0; i < 60 && !run.has("FirstMarker"); ++i) {
        run.frame();
        // The path is looked up again before the pointer is used, because loading the first scene
        // destroys the screen and leaves the pointer dangling.
        if (screen && run.has("Canvas/Screen") && screen->canvas_group->alpha < 1) faded = true;
    }
    EXPECT_TRUE(run.has("FirstMarker"));
    EXPECT_FALSE(run.has("Loader"));  // single mode replaced the loading and initialization scenes
    EXPECT_TRUE(faded);
    // front() and back() on an empty vector are undefined, so the test has to stop here if nothing
    // was reported.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 1.f);
    EXPECT_EQ(seen.front(), 0.f);  // the captured progress, written every frame until 0.9
    // The services live on across the load, in the persistent scene.
    auto* ctx = run.host->find<ProjectContext>();
    ASSERT_NE(ctx, nullptr);
    EXPECT_NE(ctx->Container().try_resolve<ProgressSystem>(), nullptr);
    EXPECT_EQ(ctx->Container().try_resolve<SoundSystem>(), nullptr);
}

TEST(StartPoint, ForwardingFromAnotherSceneWithAndWithoutGetBackHere) {
    for (bool back : {true, false}) {
        StartRun run;
        run.scenes.load(back ? "other" : "plain");
        // Set during the load itself, before any frame has run.
        EXPECT_TRUE(PlayModeController::IsForwardingToInitialization);
        EXPECT_FALSE(run.scenes.active()->roots()[0]->active_self());  // blanked
        for (int i = 0; i < 120 && !run.scenes.find_scene("init"); ++i) run.frame();
        EXPECT_FALSE(run.has(back ? "OtherMarker" : "PlainMarker"));  // replaced by the loading scene
        // After initialization the two cases part: "other" is loaded a second time, while "plain"
        // gives way to the first scene.
        for (int i = 0; i < 120 && !run.has(back ? "OtherMarker" : "FirstMarker"); ++i) run.frame();
        EXPECT_TRUE(run.has(back ? "OtherMarker" : "FirstMarker")) << back;
        EXPECT_FALSE(PlayModeController::IsForwardingToInitialization);
        EXPECT_TRUE(PlayModeController::GetBackToSceneName.empty());
        if (back) {
            EXPECT_TRUE(run.scenes.find("OtherMarker")->active_self());  // this time it stays
            // Half a second more, to catch a late load that would replace the scene or a second
            // forwarding by its own PlayModeController.
            for (int i = 0; i < 30; ++i) run.frame();
            EXPECT_EQ(run.scenes.active()->name(), "other");
        }
    }
}

TEST(StartPoint, WithoutAutoStartNothingLoadsAndTheProgressHolds) {
    StartRun run(false);
    run.scenes.load("loading");
    for (int i = 0; i < 120; ++i) run.frame();
    EXPECT_FALSE(run.has("FirstMarker"));
    // The setting holds back only the first scene. Initialization still runs, and the loading
    // scene stays, so its progressor can be fetched below.
    ASSERT_NE(run.scenes.find_scene("init"), nullptr);
    auto* p = LoadingSceneProgressor::Instance();
    ASSERT_NE(p, nullptr);
    p->SetProgress(0.5f);
    run.frame();
    EXPECT_EQ(p->GetProgress(), 0.f);  // overwritten by the captured value every frame
}

TEST(StartPoint, ProgressorTargetAndInstaller) {
    StartRun run;
    scn::Scene s("ui");
    auto& o = s.add_root("P");
    auto& p = run.host->add<LoadingSceneProgressor>(o);
    run.frame();  // Initialize on start
    p.AddProgress(0.7f);
    // 0.7 + 0.7 = 1.4 is held at 1, and the -3 below is raised to 0.
    p.AddProgress(0.7f);
    EXPECT_EQ(p.GetProgress(), 1.f);
    p.SetProgress(-3);
    EXPECT_EQ(p.GetProgress(), 0.f);

    auto& screen = s.add_root("Screen");
    // The object is made without a canvas group; adding the target creates one, which the fade
    // then uses.
    auto& target = run.host->add<LoadingSceneProgressTarget>(screen, &run.tweens);
    ASSERT_TRUE(screen.canvas_group);  // the group it requires
    // Just short of full must not hide the screen: only reaching 1 starts the fade, which ends
    // with alpha 0 and the object switched off.
    target.SetProgress(0.999f);
    for (int i = 0; i < 30; ++i) run.frame();
    EXPECT_TRUE(screen.active_self());
    target.SetProgress(1.f);
    for (int i = 0; i < 30; ++i) run.frame();
    EXPECT_FALSE(screen.active_self());
    EXPECT_EQ(screen.canvas_group->alpha, 0.f);

    // Each row pairs a set of flags with the systems expected from it. Without resources, neither
    // progress nor rewards is bound even though both are asked for; without global events only
    // progress drops out, and rewards stay.
    struct Case {
        VelmoraSystemsInstaller flags;
        bool events, resources, progress, rewards;
    } cases[] = {
        {{true, true, true, false, true, {}}, true, true, true, true},
        {{false, true, true, false, true, {}}, false, true, false, true},  // progress needs global events
        {{true, false, true, false, true, {}}, true, false, false, false},
        {{true, true, false, false, false, {}}, true, true, false, false},
    };
    for (auto& c : cases) {
        // A new container for each row, so bindings from one cannot satisfy the next.
        engine::di::Container k;
        c.flags.InstallBindings(k);
        k.start();
        EXPECT_EQ(k.has<GlobalEventsSystem>(), c.events);
        EXPECT_EQ(k.has<ResourcesSystem>(), c.resources);
        EXPECT_EQ(k.has<ProgressSystem>(), c.progress);
        EXPECT_EQ(k.has<RewardsSystem>(), c.rewards);
        EXPECT_FALSE(k.has<SoundSystem>());
    }
}

// The services are reachable under what they implement, and VelmoraSystems hands them out by
// their names; the start point's accessors read the scenes settings.
TEST(VelmoraSystemsInstaller, BindsUnderInterfacesAndVelmoraSystemsNamesThem) {
    TempHome home;
    // Declared before the container, so the audio engine outlives the sound system that plays
    // through it.
    auto audio = engine::audio::make_silent_engine();
    engine::di::Container c;
    // Only the audio sources are given; the other flags keep their defaults, which bind all five
    // systems looked up below.
    VelmoraSystemsInstaller{.audioSources = AudioSources::Create(*audio)}.InstallBindings(c);
    ProgressSystemResourcesInstaller{}.InstallBindings(c);
    c.start();
    const auto init = c.resolve_all<engine::di::Initializable>();
    // The expected order is the order of binding: the two systems first, then the two resources
    // from the second installer. Pointers are compared, so each interface must lead to the same
    // instance as its concrete type.
    const std::vector<engine::di::Initializable*> want{&c.resolve<GlobalEventsSystem>(), &c.resolve<SoundSystem>(),
                                                     &c.resolve<ProgressLevel>(), &c.resolve<Xp>()};
    EXPECT_EQ(init, want);
    EXPECT_EQ(&c.resolve<engine::di::Disposable>(), static_cast<engine::di::Disposable*>(&c.resolve<GlobalEventsSystem>()));
    const auto ints = c.resolve_all<PrefsIntResource>();
    // Stops the test on a wrong count, since the next lines index both elements.
    ASSERT_EQ(ints.size(), 2u);
    EXPECT_EQ(ints[0]->Type(), ResourceType::ProgressLevel);
    EXPECT_EQ(ints[1]->Type(), ResourceType::Xp);

    engine::behaviour::Behaviours host;
    // Given to the host before VelmoraSystems is added, as its accessors hand out the container's
    // instances.
    host.set_container(&c);
    engine::scene::Scene s("systems");
    auto& systems = host.add<VelmoraSystems>(s.add_root("Systems"));
    EXPECT_EQ(systems.GlobalEventsSystem(), &c.resolve<GlobalEventsSystem>());
    EXPECT_EQ(systems.ProgressSystem(), &c.resolve<ProgressSystem>());
    EXPECT_EQ(systems.ResourcesSystem(), &c.resolve<ResourcesSystem>());
    EXPECT_EQ(systems.RewardsSystem(), &c.resolve<RewardsSystem>());
    EXPECT_EQ(systems.SoundSystem(), &c.resolve<SoundSystem>());
    EXPECT_EQ(VelmoraSystems::Instance(), &systems);

    ScenesSettings::Unload();
    EXPECT_EQ(GameStartPoint::FirstScene().SceneName(), "");  // no settings: the defaults
    EXPECT_TRUE(GameStartPoint::AutoStartLoading());
    EXPECT_EQ(GameStartPoint::LoadFirstSceneMode(), engine::scene::LoadMode::Single);
    auto ss = std::make_shared<ScenesSettings>();
    // Mode 1 reads as Additive, and each value here differs from the defaults checked above, so a
    // setting that was ignored would show.
    from_json(nlohmann::json{{"FirstScene", "garden"}, {"autoStartLoading", false}, {"loadFirstSceneMode", 1}}, *ss);
    ScenesSettings::SetInstance(ss);
    EXPECT_EQ(GameStartPoint::FirstScene().SceneName(), "garden");
    EXPECT_FALSE(GameStartPoint::AutoStartLoading());
    EXPECT_EQ(GameStartPoint::LoadFirstSceneMode(), engine::scene::LoadMode::Additive);
    // The settings instance is static and would otherwise carry "garden" into later tests.
    ScenesSettings::Unload();
}
