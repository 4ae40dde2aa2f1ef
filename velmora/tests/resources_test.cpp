// Typed persistent resources.
#include <gtest/gtest.h>

#include "engine/platform/preferences.hpp"
#include "velmora/resources/resources.hpp"
#include "velmora/tests/support.hpp"

using namespace velmora;
using engine::platform::preferences;
using velmora::testing::frames;
using velmora::testing::LogCapture;
using velmora::testing::TempHome;

namespace {
// The preference key comes from the name of the value Type() returns, so this resource is stored
// under "Coins". The default of 10 is what a system with no stored entry starts from.
struct Coins : PrefsIntResource {
    using PrefsIntResource::PrefsIntResource;
    ResourceType Type() const override { return ResourceType::Coins; }
    std::int32_t DefaultValue() const override { return 10; }
};
// Type() gives Coins here as well, so the stored entry is "Coins" and not the name of the struct.
// The Int and Float groups look up their resources separately, but both would write to that one
// key.
struct Speed : PrefsFloatResource {
    using PrefsFloatResource::PrefsFloatResource;
    ResourceType Type() const override { return ResourceType::Coins; }
    float DefaultValue() const override { return 1.5f; }
};
// A flag kept under "Xp" as a whole number: a stored 7 loads as true, and setting true writes 1.
struct Seen : PrefsBoolResource {
    using PrefsBoolResource::PrefsBoolResource;
    ResourceType Type() const override { return ResourceType::Xp; }
    bool DefaultValue() const override { return false; }
};
struct Note : PrefsStringResource {
    using PrefsStringResource::PrefsStringResource;
    ResourceType Type() const override { return ResourceType::ProgressLevel; }
    std::string DefaultValue() const override { return ""; }
};
// An action built from an object and a member function equals another one built from the same
// pair. The first test relies on this to unsubscribe with a freshly made action.
struct Recorder {
    std::vector<std::int32_t> seen;
    void On(std::int32_t v) { seen.push_back(v); }
};
}  // namespace

TEST(Resources, FirstAnnouncementOnTheThirdFrameAndPersistenceAcrossARestart) {
    TempHome home;
    velmora::testing::set_debug_settings("{}");
    {
        // The inner block ends this system and its resource before the preferences restart, so the
        // second half can get its value only from storage.
        ResourcesSystem system;
        Recorder r;
        // Subscribing before the resource exists attaches once it registers.
        auto sub = system.Int().Subscribe(ResourceType::Coins, Action<std::int32_t>(&r, &Recorder::On));
        EXPECT_FALSE(sub.done());
        Coins coins(&system);
        coins.Initialize();
        EXPECT_EQ(coins.Get(), 10);  // fresh install: the default, nothing written
        EXPECT_FALSE(preferences().has_key("Coins"));
        frames(1);
        // Initialize() registers the resource, but the waiting subscription completes only when a
        // frame runs.
        EXPECT_TRUE(sub.done());
        frames(1);
        EXPECT_TRUE(r.seen.empty());
        frames(1);
        EXPECT_EQ(r.seen, std::vector<std::int32_t>{10});  // the third frame
        frames(3);
        // The starting value is announced once; three further frames add nothing.
        EXPECT_EQ(r.seen.size(), 1u);
        // 10 + 5 = 15, so the recorder gets 15 from this call and 15 again from the Set below. No
        // frame is needed: handlers run and the entry is written within the call.
        system.Int().Add(ResourceType::Coins, 5);
        system.Int().Set(ResourceType::Coins, 15);  // the same value notifies and writes again
        EXPECT_EQ(r.seen, (std::vector<std::int32_t>{10, 15, 15}));
        EXPECT_EQ(preferences().get_int("Coins"), 15);
        system.Int().Unsubscribe(ResourceType::Coins, Action<std::int32_t>(&r, &Recorder::On));  // an equal handler
        system.Int().Take(ResourceType::Coins, 20);  // below zero is allowed
        // The Take changed 15 to -5 and would have been a fourth entry if the handler were still
        // attached.
        EXPECT_EQ(r.seen.size(), 3u);
        EXPECT_EQ(system.Int().Get(ResourceType::Coins), -5);
    }
    home.restart_preferences();
    ResourcesSystem system;
    Coins coins(&system);
    coins.Initialize();
    // The stored -5 wins over the default of 10, so a negative value is not mistaken for a missing
    // one.
    EXPECT_EQ(coins.Get(), -5);
    system.ResetAll();
    EXPECT_EQ(preferences().get_int("Coins"), 10);  // reset writes the default back
}

TEST(Resources, RefusalsAndUnregisteredTypes) {
    TempHome home;
    velmora::testing::set_debug_settings("{}");
    ResourcesSystem system;
    Xp xp(&system);
    xp.Initialize();
    // A known starting value: an accepted Add(-1) would give 2 and an accepted Take(-1) would give
    // 4, so staying at 3 proves both were refused.
    xp.Set(3);
    LogCapture log;
    xp.Add(-1);
    EXPECT_EQ(xp.Get(), 3);
    EXPECT_TRUE(log.has("error|[ResourceSystem] [Xp] - Была попытка передать в метод Add отрицательное значение"));
    xp.Take(-1);
    EXPECT_TRUE(log.has("error|[ResourceSystem] [Xp] - Была попытка передать в метод Take отрицательное значение"));
    EXPECT_EQ(preferences().get_int("Xp"), 3);
    // Only a negative argument is refused, not a negative result: 3 - 5 = -2.
    xp.Take(5);
    EXPECT_EQ(xp.Get(), -2);
    std::int32_t wrap = 0;
    // Set before the handler is attached, so wrap can only receive the value from the Add.
    xp.Set(INT32_MAX);
    xp.OnResourceCountChanged += Action<std::int32_t>([&](std::int32_t v) { wrap = v; });
    xp.Add(1);  // whole numbers wrap
    EXPECT_EQ(wrap, INT32_MIN);

    // Registering a type twice: logged once, the first stays, the kind stays Int.
    log.clear();
    Xp again(&system);
    again.Initialize();
    EXPECT_EQ(log.count("The resource type Xp is already registered in the system"), 1u);
    EXPECT_EQ(system.GetPrefsResourceType(ResourceType::Xp), PrefsResourceType::Int);
    EXPECT_EQ(system.GetPrefsResourceType(ResourceType::None), PrefsResourceType::None);

    // Unregistered: Get is silent, the others report (ordinary for whole numbers, error else).
    log.clear();
    // Zero, not the 10 declared by Coins, because no such resource is registered to supply a
    // default.
    EXPECT_EQ(system.Int().Get(ResourceType::Coins), 0);
    EXPECT_EQ(system.Float().Get(ResourceType::Coins), 0.f);
    EXPECT_TRUE(log.lines().empty());
    system.Int().Set(ResourceType::Coins, 4);
    system.Float().Set(ResourceType::Coins, 4);
    EXPECT_TRUE(log.has("info|DEBUG : [ResourcesSystem] - The resource type Coins is not registered in the system"));
    EXPECT_TRUE(log.has("error|[ResourcesSystem] - The resource type Coins is not registered in the system"));
    // A value without a name is logged by its number.
    system.Int().Set(static_cast<ResourceType>(77), 1);
    EXPECT_TRUE(log.has("The resource type 77 is not registered"));
    EXPECT_FALSE(preferences().has_key("Coins"));

    // Without a system: no load, no registration, but sets still notify and persist.
    Coins loose(nullptr);
    loose.Initialize();
    // The default is applied only when loading through a system, so the value is still 0 and not
    // 10.
    EXPECT_EQ(loose.Get(), 0);
    loose.Set(8);
    EXPECT_EQ(preferences().get_int("Coins"), 8);
    EXPECT_FALSE(system.Int().ResourceFound(ResourceType::Coins));
}

TEST(Resources, FlagsTextAndRealNumbers) {
    TempHome home;
    velmora::testing::set_debug_settings("{}");
    ResourcesSystem system;
    // Must be stored before Initialize(), which reads the entry once into the flag.
    preferences().set_int("Xp", 7);  // another writer stored 7
    Seen seen(&system);
    seen.Initialize();
    EXPECT_TRUE(seen.Get());
    system.Bool().Set(ResourceType::Xp, true);
    // The flag was already true, yet setting it writes again and replaces the 7 with 1.
    EXPECT_EQ(preferences().get_int("Xp"), 1);
    EXPECT_EQ(system.GetPrefsResourceType(ResourceType::Xp), PrefsResourceType::Bool);

    Note note(&system);
    note.Initialize();
    system.String().Add(ResourceType::ProgressLevel, "ab");  // on an empty text: just the text
    EXPECT_EQ(note.Get(), "ab");
    system.String().Set(ResourceType::ProgressLevel, "abcab");
    system.String().Take(ResourceType::ProgressLevel, "ab");
    // Take removes each occurrence, not just the first or last: "abcab" loses both "ab" and leaves
    // "c".
    EXPECT_EQ(note.Get(), "c");
    EXPECT_EQ(preferences().get_string("ProgressLevel"), "c");

    Speed speed(&system);
    speed.Initialize();
    EXPECT_FLOAT_EQ(speed.Get(), 1.5f);
    system.Float().Add(ResourceType::Coins, 0.25f);
    EXPECT_FLOAT_EQ(preferences().get_float("Coins"), 1.75f);
}

TEST(Resources, InstallerBindsProgressLevelAndXp) {
    TempHome home;
    preferences().set_int("ProgressLevel", 4);
    engine::di::Container c;
    c.bind<ResourcesSystem>();
    ProgressSystemResourcesInstaller{}.InstallBindings(c);
    c.start();
    auto& system = c.resolve<ResourcesSystem>();
    // Nothing resolved the resource by hand, so reading 4 shows that starting the container
    // created it, registered it and loaded the stored entry.
    EXPECT_EQ(system.Int().Get(ResourceType::ProgressLevel), 4);
    EXPECT_TRUE(system.Int().ResourceFound(ResourceType::Xp));
    EXPECT_EQ(c.resolve<Xp>().PrefsKey(), "Xp");
}
