// Asset handles, pools, singletons, save files, EventField.
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "engine/async/scope.hpp"
#include "engine/behaviour/behaviour.hpp"
#include "engine/scene/scene.hpp"
#include "velmora/assets/event_field.hpp"
#include "velmora/assets/handles.hpp"
#include "velmora/assets/objects_pool.hpp"
#include "velmora/assets/serialized.hpp"
#include "velmora/assets/singleton.hpp"
#include "velmora/debug/marks.hpp"
#include "velmora/tests/support.hpp"

using namespace velmora;
using velmora::testing::frames;
using velmora::testing::LogCapture;
using velmora::testing::TempHome;

namespace {

// Loads take `delay` frames; "bad" fails.
class FakeCatalogue : public AssetCatalogue {
public:
    // The number of frames a load stays suspended. With 2, the frames(4) used in the tests goes
    // past the end of a load.
    int delay = 2;
    // loads counts the attempts per key, refs the references now held, so a test can tell a shared
    // load from a repeated one.
    std::map<std::string, int> loads, refs;
    engine::async::Task<AssetHandle> Load(std::string key) override {
        // Counted before the first suspension, so failed loads are included. The reference is
        // added only after the possible throw, so a failed load holds none.
        ++loads[key];
        for (int i = 0; i < delay; ++i) co_await engine::async::next_frame();
        if (key == "bad") throw std::runtime_error("no such asset");
        ++refs[key];
        co_return AssetHandle{key, std::make_shared<engine::scene::Object>(key)};
    }
    void Release(const AssetHandle& h) override { --refs[h.key]; }
    int RefCount(const std::string& key) const override {
        auto it = refs.find(key);
        return it == refs.end() ? 0 : it->second;
    }
};

// The result is written only when the load is over, so the pointer behind out has to live as long
// as the task.
engine::async::Task<void> fetch(AssetCatalogueLoader& l, std::string key, engine::scene::Object** out) {
    *out = co_await l.GetLoadedObject(std::move(key));
}

}  // namespace

TEST(AssetCatalogueLoader, SharesLoadsCountsReferencesAndReleases) {
    FakeCatalogue cat;
    AssetCatalogueLoader loader(cat);
    engine::async::Scope scope;
    // none starts as a filler that is not null, so the check below proves that a null was really
    // written.
    engine::scene::Object *a = nullptr, *b = nullptr, *none = reinterpret_cast<engine::scene::Object*>(1);
    // Both requests are made before a frame passes, so the second meets a load still under way.
    // They end with the same object, one load and one reference.
    scope.spawn(fetch(loader, "Coin", &a));
    scope.spawn(fetch(loader, "Coin", &b));
    scope.spawn(fetch(loader, "", &none));  // the null key gives none at once
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(loader.InProgress());
    frames(4);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(cat.loads["Coin"], 1);
    EXPECT_EQ(cat.RefCount("Coin"), 1);
    EXPECT_FALSE(loader.InProgress());

    loader.Dispose("Never");  // never requested: nothing
    // One Dispose is enough although two requests were made, because they share a single
    // reference.
    loader.Dispose("Coin");
    EXPECT_EQ(cat.RefCount("Coin"), 0);
    EXPECT_FALSE(loader.Handles().IsLoaded("Coin"));

    // Disposing a key still loading waits for the load, then releases it.
    scope.spawn(fetch(loader, "Gem", &a));
    loader.Dispose("Gem");
    // This holds in either case, since the fake adds its reference at the end of the load. The
    // checks after four frames are the telling ones: one load took place and its reference was
    // given back.
    EXPECT_EQ(cat.RefCount("Gem"), 0);
    frames(4);
    EXPECT_EQ(cat.loads["Gem"], 1);
    EXPECT_EQ(cat.RefCount("Gem"), 0);
    EXPECT_FALSE(loader.Handles().IsLoaded("Gem"));

    // After DisposeAll a request loads again.
    scope.spawn(fetch(loader, "Coin", &a));
    frames(4);
    loader.DisposeAll();
    EXPECT_EQ(cat.RefCount("Coin"), 0);
    scope.spawn(fetch(loader, "Coin", &a));
    frames(4);
    // The three loads are the shared one at the start, the one after Dispose and the one after
    // DisposeAll.
    EXPECT_EQ(cat.loads["Coin"], 3);
    EXPECT_EQ(cat.RefCount("Coin"), 1);

    // DisposeUnused keeps what was asked for since the list was cleared.
    scope.spawn(fetch(loader, "Gem", &b));
    frames(4);
    // Clearing the list forgets the uses but keeps the assets. Gem is then asked for again and
    // Coin is not, so DisposeUnused releases only Coin.
    loader.ClearListOfUsedObjects();
    scope.spawn(fetch(loader, "Gem", &b));
    // One frame is enough here, since Gem is already loaded and does not wait out the delay again.
    frames(1);
    loader.DisposeUnused();
    EXPECT_EQ(cat.RefCount("Coin"), 0);
    EXPECT_EQ(cat.RefCount("Gem"), 1);

    // A failed load gives none, is logged, and can be asked for again.
    LogCapture log;
    // The filler again, so that a null afterwards must come from the failed request.
    a = reinterpret_cast<engine::scene::Object*>(1);
    scope.spawn(fetch(loader, "bad", &a));
    frames(4);
    EXPECT_EQ(a, nullptr);
    EXPECT_TRUE(log.has("The asset bad could not be loaded"));
    EXPECT_FALSE(loader.InProgress());
    scope.spawn(fetch(loader, "bad", &a));
    frames(4);
    // The second request reached the catalogue, so the failure was not remembered as a result.
    EXPECT_EQ(cat.loads["bad"], 2);
}

// The same loader over another catalogue than the fake: a finished load holds one reference and
// Dispose brings it back to zero.
TEST(AssetCatalogueLoader, SceneTemplatesByKey) {
    SceneTemplateCatalogue cat;
    AssetCatalogueLoader loader(cat);
    engine::async::Scope scope;
    engine::scene::Object* card = nullptr;
    scope.spawn(fetch(loader, "demo#Card", &card));
    frames(3);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(cat.RefCount("demo#Card"), 1);
    loader.Dispose("demo#Card");
    EXPECT_EQ(cat.RefCount("demo#Card"), 0);
}

TEST(ObjectsPool, GrowsOnlyWhenExpandableAndReusesFreedObjects) {
    engine::scene::Object parent("Parent");
    engine::scene::Object templ("Bullet");
    // Three objects are made up front, inactive and under the parent. The last argument forbids
    // growth, so the fourth GetObject below gives null.
    ObjectsPool<> pool(templ, 3, &parent, false);
    ASSERT_EQ(pool.Count(), 3u);
    EXPECT_FALSE(pool[0].active_self());
    engine::scene::Object* got[3];
    for (auto*& g : got) {
        g = pool.GetObject(true);
        ASSERT_NE(g, nullptr);
        EXPECT_TRUE(g->active_self());
    }
    EXPECT_NE(got[0], got[1]);
    EXPECT_NE(got[1], got[2]);
    EXPECT_EQ(pool.GetObject(true), nullptr);
    pool.ReturnToPool(*got[1]);
    engine::scene::Object stranger("Stranger");
    pool.ReturnToPool(stranger);  // not of this pool: ignored
    EXPECT_TRUE(stranger.active_self());
    // All three were handed out and only got[1] came back, so it is the one object that can be
    // given again.
    EXPECT_EQ(pool.GetObject(true), got[1]);
    // Add enlarges the pool even though GetObject may not. Three objects were there, so the new
    // one is named Shot_3 and the parent has four children.
    EXPECT_EQ(pool.Add(templ, "Shot").name(), "Shot_3");
    EXPECT_EQ(parent.child_count(), 4u);

    ObjectsPool<> grow(templ, 0, &parent, true);
    // An empty pool that may grow makes its first object on request. Asked with false, the object
    // is handed out still inactive.
    EXPECT_NE(grow.GetObject(false), nullptr);
    EXPECT_EQ(grow.Count(), 1u);
    EXPECT_FALSE(grow[0].active_self());
}

namespace {
struct Bullet : engine::behaviour::Behaviour {
    int damage = 1;
};
}  // namespace

TEST(ObjectsPool, BehaviourCopiesCarryTheirOwnBehaviour) {
    engine::behaviour::Behaviours host;
    engine::scene::Object parent("Parent");
    engine::scene::Object templ("Bullet");
    auto& b = host.add<Bullet>(templ);
    // Set before the pool is built, so the copies must show 7; a freshly made Bullet would have 1.
    b.damage = 7;
    ObjectsPool<Bullet> pool(b, 2, &parent, false);
    Bullet* one = pool.GetObject(true);
    ASSERT_NE(one, nullptr);
    EXPECT_NE(one, &b);
    EXPECT_EQ(one->damage, 7);
    // The behaviour returned sits on the pooled copy under the parent, not on the template's
    // object.
    EXPECT_EQ(&one->object(), parent.child(0));
    host.update(0.016, 0.016);
    EXPECT_TRUE(one->is_active_and_enabled());
    EXPECT_FALSE(pool[1].is_active_and_enabled());  // still in the pool: asleep
}

TEST(Marks, DebugMarkHidesItsObjectAndAutoDontDestroyOnLoadKeepsIt) {
    engine::scene::SceneManager scenes;
    engine::behaviour::Behaviours host(&scenes);
    auto& s = scenes.add(std::make_unique<engine::scene::Scene>("one"));
    auto& debug = s.add_root("DebugOnly");
    host.add<DebugMark>(debug);
    EXPECT_FALSE(debug.active_self());
    auto& keep = s.add_root("Keep");
    host.add<AutoDontDestroyOnLoad>(keep);
    // Adding a scene this way replaces the one before it. Keep is found because it moved to the
    // persistent scene, while DebugOnly went away with its own.
    scenes.add(std::make_unique<engine::scene::Scene>("two"));
    EXPECT_NE(scenes.persistent().find("Keep"), nullptr);
    EXPECT_EQ(scenes.find("DebugOnly"), nullptr);
    InspectorComment note;
    note.EditComment();
    EXPECT_FALSE(note.lockEdit);
    note.SaveComment();
    EXPECT_TRUE(note.lockEdit);
}

namespace {
// Instance gives a pointer to a Jukebox that somebody has placed; the Observer below is instead
// created by its own Instance, which gives a reference.
struct Jukebox : Singleton<Jukebox> {
    static constexpr const char* kTypeName = "Test.Music";
    int inits = 0;
    void Initialize() override { ++inits; }
};
struct Observer : AutoSingleton<Observer> {
    static constexpr const char* kTypeName = "Test.Observer";
    int inits = 0;
    void Initialize() override { ++inits; }
};
}  // namespace

TEST(Singletons, OneInstanceSurvivesSceneLoadsAndSecondOnesDestroyThemselves) {
    engine::scene::SceneManager scenes;
    engine::behaviour::Behaviours host(&scenes);
    host.attach();
    LogCapture log;
    auto& first = scenes.add(std::make_unique<engine::scene::Scene>("first"));
    auto& m1o = first.add_root("MusicA");
    Jukebox& m1 = [&]() -> Jukebox& {
        // The batch holds back waking until the lambda returns, so both flags are set by then.
        // Without it, add would wake the behaviour while they still had their defaults.
        engine::behaviour::Behaviours::Batch b(host);
        auto& m = host.add<Jukebox>(m1o);
        m.dontDestroyOnLoad = true;
        m.autoInitializeOnStart = true;
        return m;
    }();
    EXPECT_EQ(Jukebox::Instance(), &m1);
    // Initialization belongs to the start, not to waking, so a frame has to pass before it is
    // counted.
    host.update(0.016, 0.016);
    EXPECT_EQ(m1.inits, 1);
    auto& second = scenes.add(std::make_unique<engine::scene::Scene>("second"));
    EXPECT_EQ(Jukebox::Instance(), &m1);  // survived the single load
    auto& m2o = second.add_root("MusicB");
    // Without a batch the behaviour wakes inside add, finds m1 in place and destroys itself
    // together with its object, so the checks need no update.
    Jukebox& m2 = host.add<Jukebox>(m2o);
    EXPECT_TRUE(m2.destroyed());
    EXPECT_TRUE(m2o.destroyed());
    EXPECT_TRUE(log.has("[Singleton] Instance Test.Music already exists. Destroying MusicB..."));

    EXPECT_FALSE(Observer::Exists());
    // With no instance present, this call makes one on an object named after kTypeName in the
    // persistent scene. Initialize has already run when it returns, as no update comes before the
    // check.
    Observer& o = Observer::Instance();
    EXPECT_EQ(&Observer::Instance(), &o);
    EXPECT_EQ(o.inits, 1);
    EXPECT_EQ(o.object().name(), "Test.Observer");
    EXPECT_EQ(o.object().scene(), &scenes.persistent());
    auto& placed = host.add<Observer>(second.add_root("Extra"));
    EXPECT_TRUE(placed.destroyed());
    // Another replaced scene shows that neither the load nor the destroyed duplicate disturbed the
    // first Observer.
    scenes.add(std::make_unique<engine::scene::Scene>("third"));
    EXPECT_EQ(&Observer::Instance(), &o);
}

namespace {
struct Save : BfSerialized<Save> {
    static constexpr const char* kTypeName = "Test.Save";
    int coins = 3;
    std::string name = "kivo";
    // Keys absent from the stored data take the values of a default-made Save, here 3 and kivo.
    NLOHMANN_DEFINE_TYPE_INTRUSIVE_WITH_DEFAULT(Save, coins, name)
};
struct JSave : JsonSerialized<JSave> {
    static constexpr const char* kTypeName = "Test.JSave";
    int coins = 3;
    NLOHMANN_DEFINE_TYPE_INTRUSIVE_WITH_DEFAULT(JSave, coins)
};
}  // namespace

TEST(SaveFiles, RoundTripCutShortAndMissing) {
    // Must come first: the save paths below then lie in a temporary folder.
    TempHome home;
    EXPECT_EQ(Save::FilePath(), home.dir() / "data" / "Test.Save.gd");
    EXPECT_EQ(Save::LoadOrCreate().coins, 3);  // no file: defaults
    Save s;
    s.coins = 41;
    s.name = "pet";
    s.SaveToFile();
    EXPECT_EQ(Save::LoadOrCreate().coins, 41);
    EXPECT_EQ(Save::LoadOrCreate().name, "pet");

    // Cut short: the error and defaults.
    auto bytes = engine::platform::read_file(Save::FilePath());
    // Half the bytes leave a file that exists but cannot be decoded. The unnamed stream closes at
    // the end of this statement, so the data is on disk before the next load.
    std::ofstream(Save::FilePath(), std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
    {
        LogCapture log;
        EXPECT_EQ(Save::LoadOrCreate().coins, 3);
        EXPECT_TRUE(log.has("error|An error occurred while reading the Test.Save file. The file may have been modified. "
                            "The default values are used."));
    }
    Save::Delete();
    EXPECT_FALSE(std::filesystem::exists(Save::FilePath()));

    EXPECT_EQ(JSave::LoadOrCreate().coins, 3);  // missing JSON file: defaults
    JSave j;
    j.coins = 9;
    j.SaveToFile();
    // The search text includes the line break and four spaces, so it also fixes the indented form
    // of the file.
    EXPECT_NE(engine::platform::read_file(JSave::FilePath()).find("\n    \"coins\": 9"), std::string::npos);
    EXPECT_EQ(JSave::LoadOrCreate().coins, 9);
    // Broken JSON throws, unlike a broken Save, which logs an error and falls back to defaults.
    // For JSave only a missing file gives defaults.
    std::ofstream(JSave::FilePath(), std::ios::trunc) << "{\"coins\": ";
    EXPECT_THROW(JSave::LoadOrCreate(), std::runtime_error);
    JSave::Delete();
}

TEST(EventField, AnnouncesEveryWrite) {
    EventField<int> f(1);
    std::vector<int> seen;
    // Subscribed after construction, so the starting value 1 is not among those seen.
    f.OnValueChanged += Action<int>([&](int v) { seen.push_back(v); });
    f = 2;
    // Writing an equal value is announced as well: two writes of 2 give two entries, so listeners
    // must bear repeats.
    f = 2;
    EXPECT_EQ(seen, (std::vector<int>{2, 2}));
    EXPECT_EQ(static_cast<const int&>(f), 2);
}
