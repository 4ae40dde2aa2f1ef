// Progress levels, features and rewards.
#include <gtest/gtest.h>

#include "engine/scene/scene.hpp"
#include "engine/tween/tween.hpp"
#include "velmora/progress/progress.hpp"
#include "velmora/resources/name_hash.hpp"
#include "velmora/tests/support.hpp"

using namespace velmora;
using velmora::testing::frames;
using velmora::testing::LogCapture;
using velmora::testing::TempHome;

namespace {
// Builds a running progress system from a settings text and records its callbacks in order. The
// settings instance is shared by the process, so a second Rig replaces the settings seen by the
// first.
struct Rig {
    // Declared first and so destroyed last: the temporary home outlives the container and its
    // systems.
    TempHome home;
    engine::di::Container c;
    std::vector<std::string> events;
    ProgressSystem* progress = nullptr;
    explicit Rig(const std::string& settings) {
        velmora::testing::set_debug_settings("{}");
        auto s = std::make_shared<ProgressSettings>();
        from_json(nlohmann::json::parse(settings), *s);
        // Installed before the container starts, so the systems find these settings and no file is
        // needed.
        ProgressSettings::SetInstance(s);
        c.bind<GlobalEventsSystem>();
        c.bind<ResourcesSystem>();
        ProgressSystemResourcesInstaller{}.InstallBindings(c);
        // A factory is used because the constructor takes two other systems, which it resolves
        // from the same container.
        c.bind<ProgressSystem>([](engine::di::Container& c) {
            return std::make_unique<ProgressSystem>(c.resolve<GlobalEventsSystem>(), c.resolve<ResourcesSystem>());
        });
        c.start();
        // Owned by the container; this pointer is valid only as long as it lives.
        progress = &c.resolve<ProgressSystem>();
        // The callbacks capture this, so a Rig must stay where it was built. They are attached
        // after start, so only changes made by the test are recorded.
        progress->OnXPChanged = [this](int v) { events.push_back("XP " + std::to_string(v)); };
        progress->OnProgressLevelChanged = [this](int v) { events.push_back("level " + std::to_string(v)); };
    }
    // Clears the shared instance so that the next test does not inherit these settings.
    ~Rig() { ProgressSettings::Unload(); }
};
}  // namespace

// One write to the XP can open several levels. Without clearing, each threshold is compared with
// the same total: 350 reaches 100, 200 and 300. With clearing, the threshold is subtracted first:
// 350 - 100 = 250, then 250 - 200 = 50, which is short of 300, so it stops at level 2. The
// recorded events show each reduced XP before the level it paid for.
TEST(ProgressSystem, LevelsFromXp) {
    struct Case {
        bool clear;
        int xp;
        int level;
        int xp_after;
        std::vector<std::string> events;
    } cases[] = {
        {false, 350, 3, 350, {"XP 350", "level 1", "level 2", "level 3"}},  // thresholds on a running total
        {false, 199, 1, 199, {"XP 199", "level 1"}},
        {true, 350, 2, 50, {"XP 350", "XP 250", "level 1", "XP 50", "level 2"}},
        {true, 250, 1, 150, {"XP 250", "XP 150", "level 1"}},
        {true, 99, 0, 99, {"XP 99"}},
        {true, 5000, 3, 4400, {"XP 5000", "XP 4900", "level 1", "XP 4700", "level 2", "XP 4400", "level 3"}},  // the list's end
    };
    for (auto& k : cases) {
        Rig rig(std::string(R"({"UseXP": true, "OpenLevelsWithXP": true, "ClearXPAfterEachLevel": )") +
                (k.clear ? "true" : "false") + R"(, "levelSettings": [{"XpRequired": 100}, {"XpRequired": 200}, {"XpRequired": 300}]})");
        rig.progress->CurrentXP(k.xp);
        EXPECT_EQ(rig.progress->CurrentProgressLevel(), k.level) << k.xp;
        EXPECT_EQ(rig.progress->CurrentXP(), k.xp_after) << k.xp;
        EXPECT_EQ(rig.events, k.events) << k.xp;
    }
}

TEST(ProgressSystem, WritesEventsUnlocksAndXpSwitch) {
    Rig rig(R"({"UseXP": true, "levelSettings": [{"XpRequired": 10}],
                "featureSettings": [{"Name": "Garden", "ProgressLevelRequired": 2}]})");
    GlobalEventsSystem& g = rig.c.resolve<GlobalEventsSystem>();
    int level_events = 0, xp_events = 0;
    g.Subscribe(GlobalEventType::ProgressLevelChanged, Action<>([&] { ++level_events; }));
    g.Subscribe(GlobalEventType::XPChanged, Action<>([&] { ++xp_events; }));
    rig.progress->CurrentXP(50);  // OpenLevelsWithXP off: no level
    // Writing the value already held raises nothing, so the event count stays at 1.
    rig.progress->CurrentXP(50);
    EXPECT_EQ(xp_events, 1);
    EXPECT_EQ(rig.progress->CurrentProgressLevel(), 0);
    // The switch only stops levels opening by themselves; an explicit check still compares 50 with
    // the required 10.
    rig.progress->CheckForNewLevel();
    EXPECT_EQ(rig.progress->CurrentProgressLevel(), 1);
    // Moves to level 2 although the settings list only one level, and needs no XP to do so.
    rig.progress->OpenNextLevel();
    rig.progress->CurrentProgressLevel(2);  // the same level: nothing
    // One event from the check and one from OpenNextLevel.
    EXPECT_EQ(level_events, 2);
    // The level is stored as a resource, so other code can read it without the progress system.
    EXPECT_EQ(rig.c.resolve<ResourcesSystem>().Int().Get(ResourceType::ProgressLevel), 2);

    // Feature values are hashes of their names, so a feature that exists only in these settings
    // can be addressed without a generated member.
    const auto garden = static_cast<GameFeatureType>(name_hash("Garden"));
    EXPECT_TRUE(rig.progress->FeatureIsUnlocked(garden));
    // Unlocking is worked out from the current level and not remembered: Garden needs 2, so
    // lowering the level to 1 locks it again.
    rig.progress->CurrentProgressLevel(1);
    EXPECT_FALSE(rig.progress->FeatureIsUnlocked(garden));
    {
        LogCapture log;
        // A feature missing from the settings is an error, not a locked feature: it is logged and
        // thrown.
        EXPECT_THROW(rig.progress->FeatureIsUnlocked(static_cast<GameFeatureType>(name_hash("Pool"))), std::runtime_error);
        EXPECT_TRUE(log.has("[ProgressSettings] - Не найдена фича типа"));
    }
    rig.progress->UnlockAllLevels();
    EXPECT_EQ(rig.progress->CurrentProgressLevel(), 999);
    // Beyond the end of the list there is no next level. Callers must expect null here, and the
    // check below leaves the level alone.
    EXPECT_EQ(rig.progress->NextLvlSetting(), nullptr);
    rig.progress->CheckForNewLevel();
    EXPECT_EQ(rig.progress->CurrentProgressLevel(), 999);

    // Replaces the shared settings, so the checks on the first rig have to be finished by this
    // point.
    Rig off(R"({"UseXP": false})");
    LogCapture log;
    off.progress->UnlockAllLevels();
    off.progress->ResetProgress();  // only the level; no XP error
    EXPECT_EQ(off.progress->CurrentProgressLevel(), 0);
    EXPECT_FALSE(log.has("отключено использование XP"));
    off.progress->AddXP(3);  // reported, then done anyway
    EXPECT_TRUE(log.has("error|[ProgressSystem] - В настройках системы прогресса отключено использование XP"));
    EXPECT_EQ(off.c.resolve<ResourcesSystem>().Int().Get(ResourceType::Xp), 3);
}

TEST(RewardsSystem, CreditsVisualisesAndCallsBack) {
    Rig rig(R"({"UseXP": true})");
    auto rs = std::make_shared<RewardsSystemSettings>();
    from_json(nlohmann::json::parse(R"({"rewards": [{"name": "XpReward", "resourceType": "Xp", "sprite": "Velmora/Star"}]})"), *rs);
    RewardsSystemSettings::SetInstance(rs);
    RewardsSystem rewards(rig.c.resolve<ResourcesSystem>());
    auto& ints = rig.c.resolve<ResourcesSystem>().Int();
    const auto xp = static_cast<RewardType>(name_hash("XpReward"));
    LogCapture log;

    int done = 0;
    rewards.GiveReward(RewardStruct(xp, 2.9f), [&] { ++done; });  // no visualisation
    EXPECT_EQ(ints.Get(ResourceType::Xp), 2);                    // truncated, credited at once
    EXPECT_EQ(done, 1);

    // An empty bundle is reported and abandoned: the completion callback is not called, so done
    // remains 1.
    rewards.GiveReward(std::vector<RewardStruct>{}, [&] { ++done; });
    EXPECT_TRUE(log.has("error|[RewardsSystem] - The reward structure does not contain any elements."));
    EXPECT_EQ(done, 1);

    // A negative amount is raised to zero at construction, so a reward cannot take resources away.
    EXPECT_EQ(RewardStruct(xp, -5).value, 0.f);
    // The unknown type is logged and skipped, and the XP entry after it still counts: 2 + 1 = 3.
    rewards.GiveReward(std::vector<RewardStruct>{RewardStruct(static_cast<RewardType>(1), 5), RewardStruct(xp, 1)});
    EXPECT_TRUE(log.has("[RewardsSystemSettings] - A Reward with the 1 type was not found"));
    EXPECT_EQ(ints.Get(ResourceType::Xp), 3);  // the others are still credited

    // The stock visualisation: the icon fades in, rises by its height, fades out, then goes.
    engine::tween::TweenManager tweens;
    engine::scene::Scene scene("ui");
    auto& canvas = scene.add_root("Canvas");
    canvas.canvas.emplace();
    auto vis = std::make_shared<DefaultVisualizationReward>(xp, canvas, 0.5f, engine::Vec3{10, 20, 0}, 1.5f, tweens);
    rewards.GiveReward(RewardStruct(xp, 4), [&] { ++done; }, vis);
    EXPECT_EQ(ints.Get(ResourceType::Xp), 7);  // before anything is shown
    ASSERT_NE(vis->Image(), nullptr);
    // Kept to read the icon after the visualisation lets go of it. That works because the scene is
    // not asked to collect destroyed objects until the end of the test.
    engine::scene::Object* icon = vis->Image();
    EXPECT_EQ(icon->name(), "Reward");
    EXPECT_EQ(icon->scale.x, 1.5f);
    EXPECT_EQ(icon->image->alpha(), 0.f);
    // The icon must not take pointer hits meant for the interface beneath it.
    EXPECT_FALSE(icon->image->raycast_target);
    // Maxima are tracked because the icon fades out again; its final alpha would not show that it
    // had ever become fully visible.
    float top_alpha = 0, start_y = icon->position.y, top_y = start_y;
    // Stops when the callback fires, with 60 frames as a limit so a stalled visualisation fails
    // the test instead of hanging it.
    for (int i = 0; i < 60 && done == 1; ++i) {
        tweens.update(1.0 / 60, 1.0 / 60);
        frames(1);
        if (vis->Image()) {
            top_alpha = std::max(top_alpha, icon->image->alpha());
            top_y = std::max(top_y, icon->position.y);
        }
    }
    EXPECT_EQ(done, 2);
    EXPECT_FLOAT_EQ(top_alpha, 1.f);
    EXPECT_NEAR(top_y - start_y, 100.f, 0.01f);
    EXPECT_FALSE(icon->active_self());
    frames(10);
    scene.collect_destroyed();
    EXPECT_EQ(canvas.child_count(), 0u);
    RewardsSystemSettings::Unload();
}

// The icon's scene unloads, or its parent goes, while the stock visualisation runs: the
// visualisation ends there (no read of the freed icon, no tween on it) and the reward completes.
TEST(RewardsSystem, VisualisationEndsWhenItsSceneGoes) {
    enum class Gone { Scene, Parent, Icon };
    for (Gone how : {Gone::Scene, Gone::Parent, Gone::Icon}) {
        Rig rig(R"({"UseXP": true})");
        auto rs = std::make_shared<RewardsSystemSettings>();
        from_json(nlohmann::json::parse(R"({"rewards": [{"name": "XpReward", "resourceType": "Xp"}]})"), *rs);
        RewardsSystemSettings::SetInstance(rs);
        RewardsSystem rewards(rig.c.resolve<ResourcesSystem>());
        const auto xp = static_cast<RewardType>(name_hash("XpReward"));
        engine::tween::TweenManager tweens;
        // Held by pointer so that one case can destroy the whole scene while the visualisation is
        // running.
        auto scene = std::make_unique<engine::scene::Scene>("level-up");
        auto& canvas = scene->add_root("Canvas");
        canvas.canvas.emplace();
        // An extra level between canvas and icon, so the parent can be destroyed while the canvas
        // and scene remain.
        auto& badge = canvas.add_child("Badge");
        int done = 0;
        auto vis = std::make_shared<DefaultVisualizationReward>(xp, badge, 1.0f, engine::Vec3{}, 1.f, tweens);
        rewards.GiveReward(RewardStruct(xp, 3), [&] { ++done; }, vis);
        auto frame = [&] {
            tweens.update(1.0 / 60, 1.0 / 60);
            frames(1);
            // The scene is null after the first kind of removal, and frames must go on without it.
            if (scene) scene->collect_destroyed();
        };
        for (int i = 0; i < 10; ++i) frame();  // mid-rise
        ASSERT_NE(vis->Image(), nullptr);
        // The icon may be freed below, so this address is never dereferenced; it only serves to
        // look for tweens still aimed at it.
        const void* icon = vis->Image();  // compared by address only
        // Resetting the scene frees its objects at once, while destroy leaves them for
        // collect_destroyed. The visualisation has to cope with both timings.
        if (how == Gone::Scene) scene.reset();
        if (how == Gone::Parent) badge.destroy();
        if (how == Gone::Icon) vis->Image()->destroy();
        for (int i = 0; i < 120 && done == 0; ++i) frame();
        // Exactly one: the callback is neither lost when the icon goes nor called twice.
        EXPECT_EQ(done, 1) << int(how);
        EXPECT_EQ(vis->Image(), nullptr);
        // The amount was credited before the visualisation began, so cutting it short neither
        // loses nor repeats it.
        EXPECT_EQ(rig.c.resolve<ResourcesSystem>().Int().Get(ResourceType::Xp), 3);
        for (int i = 0; i < 20; ++i) frame();  // nothing left that touches the icon
        EXPECT_EQ(tweens.count_target(icon), 0u);
        RewardsSystemSettings::Unload();
    }
}

// A reward bundle authored as an asset: read from RewardConfigurations/<Name>.json and refused,
// naming the file and the entry, when an entry is not a configured reward with an amount >= 0.
TEST(RewardConfiguration, LoadsValidatedAssets) {
    // Beyond the entries themselves, the rows separate near cases: an empty list loads but a
    // missing one is refused, "None" is not accepted as a reward, and the text "5" does not count
    // as a number. The index in the message points at the faulty entry, so the second row entry is
    // reported as [1].
    struct Case {
        const char* json;
        const char* error;  // empty: loads
    } cases[] = {
        {R"({"rewardStructures": [{"type": "CoinsReward", "value": 5}, {"type": "XpReward", "value": 2.5}]})", ""},
        {R"({"rewardStructures": []})", ""},
        {R"({"rewardStructures": [{"type": "Gems", "value": 1}]})",
         "rewardStructures[0] type \"Gems\" is not a reward of RewardsSystemSettings"},
        {R"({"rewardStructures": [{"type": "CoinsReward", "value": 1}, {"type": "None", "value": 1}]})",
         "rewardStructures[1] type \"None\" is not a reward"},
        {R"({"rewardStructures": [{"type": "CoinsReward", "value": -3}]})", "rewardStructures[0] value -3 is not an amount"},
        {R"({"rewardStructures": [{"type": "CoinsReward", "value": "5"}]})", "rewardStructures[0] has no number \"value\""},
        {R"({"rewardStructures": [{"value": 5}]})", "rewardStructures[0] has no text \"type\""},
        {R"({"rewards": []})", "\"rewardStructures\" must be a list"},
        {R"([1, 2])", ""},  // not an object: the settings reader refuses it
    };
    for (auto& c : cases) {
        TempHome home;
        // The bundle lives in a subfolder of the settings, which must exist before the file is
        // written.
        std::filesystem::create_directories(home.dir() / "Settings" / "RewardConfigurations");
        home.write_settings("RewardConfigurations/Bundle", c.json);
        LogCapture log;
        auto config = RewardConfiguration::Load("Bundle");
        // Chosen by its text because its expected error is empty, as in the rows that load; the
        // next branch would otherwise expect a bundle.
        if (std::string(c.json) == "[1, 2]") {
            EXPECT_EQ(config, nullptr);
            EXPECT_TRUE(log.has("RewardConfigurations/Bundle.json")) << c.json;
        } else if (!*c.error) {
            ASSERT_NE(config, nullptr) << c.json;
            // The JSON has no name field, so the bundle takes its name from the asset that was
            // asked for.
            EXPECT_EQ(config->name, "Bundle");
        } else {
            EXPECT_EQ(config, nullptr) << c.json;
            EXPECT_TRUE(log.has("error|[RewardConfiguration] - ")) << c.json;
            EXPECT_TRUE(log.has("RewardConfigurations/Bundle.json: " + std::string(c.error))) << c.json;
        }
    }
    TempHome home;
    LogCapture log;
    EXPECT_EQ(RewardConfiguration::Load("Missing"), nullptr);
    EXPECT_TRUE(log.has("RewardConfigurations/Missing.json is missing"));
    EXPECT_EQ(RewardConfiguration::Load("../Settings"), nullptr);  // never a path
    EXPECT_TRUE(log.has("\"../Settings\" is not an asset name"));

    // A loaded bundle is given like any other.
    Rig rig(R"({"UseXP": true})");
    auto rs = std::make_shared<RewardsSystemSettings>();
    from_json(nlohmann::json::parse(R"({"rewards": [{"name": "XpReward", "resourceType": "Xp"}]})"), *rs);
    RewardsSystemSettings::SetInstance(rs);
    RewardsSystem rewards(rig.c.resolve<ResourcesSystem>());
    // Builds the bundle from parsed JSON without a file, here after the matching reward settings
    // are installed.
    const auto bundle = RewardConfiguration::FromJson(nlohmann::json::parse(R"({"rewardStructures": [{"type": "XpReward", "value": 7}]})"));
    // Visualisation and callback can both be left out; the credit is made within the call, so it
    // can be read on the next line.
    rewards.GiveReward(bundle);
    EXPECT_EQ(rig.c.resolve<ResourcesSystem>().Int().Get(ResourceType::Xp), 7);
    RewardsSystemSettings::Unload();
}
