// Audio settings and the music fades between places: the fade's steps and snap, each
// starter's skip rule, the temple through the real bar, the six switches saved on confirm,
// restored at the next start and heard at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/shared/audio_components.hpp"
#include "client/meta/audio_systems.hpp"
#include "engine/audio/engine.hpp"
#include "engine/audio/mixer.hpp"
#include "engine/ecs/events.hpp"
#include "engine/ecs/systems.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/scene.hpp"
#include "tests/support/game_fixture.hpp"

namespace kivo::testing {
namespace {

using namespace kivo::meta;
using engine::ecs::Entity;
using engine::ecs::Include;

// A damping entity over two free-standing sources.
struct Pair {
    // The component's From and To point at these two objects, so the scene is owned here and lives
    // as long as the world that refers to them.
    std::unique_ptr<engine::scene::Scene> scene = engine::scene::Scene::parse("pair", R"({"objects": [
        {"name": "Room", "audio": {"loop": true}}, {"name": "Place", "audio": {"loop": true}}]})");
    engine::ecs::World world;
    // Members are initialised in the order they are declared, so the world has to stand above the
    // entity it creates.
    Entity e = world.new_entity();
    AudioDampingComponent& d() { return world.pool<AudioDampingComponent>().get(e); }
    float from() { return scene->find("Room")->audio->volume; }
    float to() { return scene->find("Place")->audio->volume; }
    // The first two values are the volumes the sources have now, the last two the full volumes a
    // fade aims for. Keeping them apart lets a test begin a fade anywhere between silence and
    // full.
    Pair(float from_v, float to_v, float from_full, float to_full) {
        auto& c = world.pool<AudioDampingComponent>().add(e);
        c.From = scene->find("Room");
        c.To = scene->find("Place");
        c.FromVolume = from_full;
        c.ToVolume = to_full;
        c.From->audio->volume = from_v;
        c.To->audio->volume = to_v;
    }
    // The marker alone tells whether a fade is running: the damping component stays on the entity
    // when the fade ends.
    bool running() { return world.pool<IsDampingMarker>().has(e); }
};

TEST(AudioDamping, AOneSecondFadeMovesInStraightStepsAndEnds) {
    Pair p(0.8f, 0.0f, 0.8f, 0.6f);
    // Direction 1 goes from From to To. With no time given the fade lasts one second, so a 0.25 s
    // frame moves From by 0.8 / 4 = 0.2 and To by 0.6 / 4 = 0.15.
    StartDamping(p.world, p.e, 1);
    const float from[] = {0.6f, 0.4f, 0.2f, 0.0f}, to[] = {0.15f, 0.3f, 0.45f, 0.6f};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(p.running()) << i;
        AudioDampingSystem::Advance(p.world, 0.25f);
        EXPECT_NEAR(p.from(), from[i], 1e-5) << i;
        EXPECT_NEAR(p.to(), to[i], 1e-5) << i;
    }
    // Four quarter-second frames use up the second, and the marker goes in the same step that
    // reaches the end volumes.
    EXPECT_FALSE(p.running());
    EXPECT_EQ(p.to(), 0.6f);  // exactly: a starter compares with ToVolume
    EXPECT_EQ(p.from(), 0.0f);
}

TEST(AudioDamping, TheLastStepSnapsWithinFiveHundredthsOnly) {
    // 0.2 s left and a 0.25 s frame overshoot by a quarter of the distance.
    struct Case {
        // The volume From has before the frame and the one expected after it; its full volume is
        // 0.8 in both cases.
        float start, after;
    };
    // The step is the distance left times 0.25 / 0.2. From 0.64 that is 0.16 * 1.25 = 0.2, giving
    // 0.84, close enough to become 0.8. From 0.56 it is 0.24 * 1.25 = 0.3, giving 0.86, which
    // stays.
    for (Case c : {Case{0.64f, 0.8f}, Case{0.56f, 0.86f}}) {  // 0.04 past: snapped; 0.06 past: kept
        Pair p(c.start, 0.5f, 0.8f, 0.5f);
        // Direction -1 brings From back up to FromVolume and takes To down to silence; the last
        // argument replaces the default second.
        StartDamping(p.world, p.e, -1, 0.2f);
        AudioDampingSystem::Advance(p.world, 0.25f);
        EXPECT_FALSE(p.running());
        EXPECT_NEAR(p.from(), c.after, 1e-5) << c.start;
        // To would move by 0.5 * 1.25 = 0.625 and land at -0.125.
        EXPECT_EQ(p.to(), 0.0f);  // overshot below silence: held at 0
    }
}

TEST(AudioDamping, AFadeAskedForWhileOneRunsTakesOverFromWhereItIs) {
    Pair p(0.8f, 0.0f, 0.8f, 0.6f);
    StartDamping(p.world, p.e, 1);
    AudioDampingSystem::Advance(p.world, 0.5f);  // halfway: 0.4 / 0.3
    // The second fade starts from the current 0.4 and 0.3, not from the full volumes, so turning
    // round makes no jump.
    StartDamping(p.world, p.e, -1);
    // The new fade gets a whole second, not the half second the first one had left. Half of it
    // covers half the way: 0.4 to 0.6 of 0.8, and 0.3 to 0.15.
    EXPECT_EQ(p.d().Time, 1.0f);
    AudioDampingSystem::Advance(p.world, 0.5f);
    EXPECT_NEAR(p.from(), 0.6f, 1e-5);
    EXPECT_NEAR(p.to(), 0.15f, 1e-5);
}

// The real systems at their places, in the game scene, driven by widget events.
class Audio : public GameFixture {
protected:
    // The hook must be set before a test starts the game, because the schedule is built at
    // startup. It remains set on the fixture, so a game started a second time in the same test
    // gets the same systems.
    void SetUp() override {
        GameFixture::SetUp();
        on_ecs_startup = [](core::EcsStartup& e) {
            e.set_schedule([](engine::ecs::Systems& s) {
                s.emplace<AudioSettingsInputSystem>();
                s.emplace<AudioSettingsSystem>();
                s.emplace<AudioInputSystem>();
                s.emplace<AudioDampingSystem>();
            });
        };
    }
    // The place's marker type picks its entity among the damping entities. Each place is expected
    // to have one, which the size check states before the first is taken.
    template <class Place>
    Entity damping() {
        auto& f = world().filter<Include<AudioDampingComponent, Place>>();
        EXPECT_EQ(f.size(), 1u);
        return *f.begin();
    }
    template <class Place>
    AudioDampingComponent& d() {
        return world().pool<AudioDampingComponent>().get(damping<Place>());
    }
    template <class Place>
    bool running() {
        return world().pool<IsDampingMarker>().has(damping<Place>());
    }
    float volume(const char* path) { return find(path)->audio->volume; }
    void raise(const char* widget) {
        engine::ecs::emit_widget_event(world(), engine::ecs::EventKind::Click, widget, nullptr, {});
        step();
    }
    // An empty optional equals no number, so a parameter name the mixer does not know fails a
    // comparison instead of passing as 0.
    std::optional<float> param(const char* name) { return game().audio().mixer().get_float(name); }
};

TEST_F(Audio, EachPlaceFadesItsOwnMusicAgainstTheRoomMusicAndBothLoop) {
    start_game();
    const char* places[] = {"Music/Temple", "Music/Memory", "Music/Training"};
    // Same order as the paths above, since the loop pairs the two arrays by index.
    const AudioDampingComponent* ds[] = {&d<MedetationDampingMarker>(), &d<MemoryDampingMarker>(),
                                         &d<TrainingDampingMarker>()};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ds[i]->From, find("Music")) << places[i];
        EXPECT_EQ(ds[i]->To, find(places[i]));
        // The room music starts at its full volume while the place starts at 0 with a full volume
        // above 0, so the first fade possible is the one into the place.
        EXPECT_EQ(ds[i]->FromVolume, volume("Music"));
        EXPECT_GT(ds[i]->ToVolume, 0.0f);
        EXPECT_EQ(volume(places[i]), 0.0f);
        for (const char* path : {"Music", places[i]}) {
            EXPECT_TRUE(find(path)->audio->loop) << path;
            // The place's track is already playing while silent, so a fade has only volumes to
            // change and no source to start.
            EXPECT_TRUE(find(path)->audio->is_playing()) << path;
        }
    }
}

TEST_F(Audio, EveryStarterSkipsAFadeThatWouldChangeNothing) {
    start_game();
    struct Case {
        const char* widget;
        int place;              // 0 temple, 1 Memory, 2 Training
        bool place_at_full;     // else silent, with the room music at full
        // Whether the fade marker is expected after the starter has run; direction is then 1 into
        // the place, -1 back to the room, or 0 for untouched.
        bool starts;
        int direction;
    };
    // A fade into a place starts when the place is silent, a fade out of it when the place is at
    // full. In the first row the temple is already at full, so asking for it again must leave no
    // marker and Direction at 0.
    const Case cases[] = {
        {"OnDampingToMedetation", 0, true, false, 0},   {"OnDampingToMedetation", 0, false, true, 1},
        {"OnDampingFromMedetation", 0, false, false, 0}, {"OnDampingFromMedetation", 0, true, true, -1},
        {"OnDampingFromMemory", 1, true, true, -1},      {"OnDampingFromMemory", 1, false, false, 0},
        {"OnDampingFromTraining", 2, true, true, -1},    {"OnDampingFromTraining", 2, false, false, 0},
        {nullptr, 1, true, false, 0},                    {nullptr, 1, false, true, 1},  // Memory game start
        {nullptr, 2, true, false, 0},                    {nullptr, 2, false, true, 1},  // Training game start
    };
    engine::ecs::World& w = world();
    // Indexed by the place number of a case, so the order has to follow that field's comment.
    Entity all[] = {damping<MedetationDampingMarker>(), damping<MemoryDampingMarker>(), damping<TrainingDampingMarker>()};
    for (const Case& c : cases) {
        auto& dm = w.pool<AudioDampingComponent>().get(all[c.place]);
        // Markers left by the previous case are removed from all three entities, so one found
        // after the step was set by this case's starter.
        for (Entity e : all) w.pool<IsDampingMarker>().del(e);
        // Volumes are set to the exact end values a finished fade leaves, because the starters
        // compare them without a tolerance.
        dm.From->audio->volume = c.place_at_full ? 0.0f : dm.FromVolume;
        dm.To->audio->volume = c.place_at_full ? dm.ToVolume : 0.0f;
        // No fade uses 0, so a skipped starter can be told from one that wrote a direction.
        dm.Direction = 0;
        // Rows with a widget go through a click event. A mini-game's start has no widget here and
        // calls DampInto for its place directly.
        if (c.widget) {
            engine::ecs::emit_widget_event(w, engine::ecs::EventKind::Click, c.widget, nullptr, {});
        } else if (c.place == 1) {
            DampInto<MemoryDampingMarker>(w);
        } else {
            DampInto<TrainingDampingMarker>(w);
        }
        // One step carries the event to its starter and is far too short to finish a one-second
        // fade, so a started fade still has its marker.
        step();
        const std::string what = std::string(c.widget ? c.widget : "game start") + " place " + std::to_string(c.place) +
                                 (c.place_at_full ? " at full" : " silent");
        EXPECT_EQ(w.pool<IsDampingMarker>().has(all[c.place]), c.starts) << what;
        EXPECT_EQ(dm.Direction, c.direction) << what;
        // A starter must mark its own place and leave the other two alone, since all three fades
        // share the room music as their From.
        for (int other = 0; other < 3; ++other)
            if (other != c.place) {
                EXPECT_FALSE(w.pool<IsDampingMarker>().has(all[other])) << what;
            }
    }
}

TEST_F(Audio, LeavingAMiniGameGivesTheRoomMusicBack) {
    start_game();
    for (const char* game : {"Memory", "Training"}) {
        // What a game start does: its music at full, the room music muted and faded out.
        engine::scene::Object* place = find((std::string("Music/") + game).c_str());
        // 0.45 is the full volume of the place and also of the room music, which is why the same
        // number is expected back from the room below.
        place->audio->volume = 0.45f;
        find("Music")->audio->volume = 0;
        find("Music")->audio->mute = true;
        ASSERT_TRUE(click(std::string("Open") + game));
        ASSERT_TRUE(click(std::string("OnDampingFrom") + game));
        // The mute is lifted by the click itself, before the fade has run; otherwise the room
        // music would rise unheard.
        EXPECT_FALSE(find("Music")->audio->mute) << game;
        // Longer than the one-second fade, so both volumes have reached their end values and can
        // be compared exactly.
        run_for(1.1);
        EXPECT_EQ(volume("Music"), 0.45f) << game;
        EXPECT_EQ(place->audio->volume, 0.0f) << game;
    }
}

TEST_F(Audio, EnteringAndLeavingTheTempleThroughTheBarCrossFades) {
    start_game();
    // Taken from the component, whose full volumes stay put while the sources' own volumes move
    // during the fade.
    const float room = d<MedetationDampingMarker>().FromVolume, temple = d<MedetationDampingMarker>().ToVolume;
    ASSERT_TRUE(click("OnDampingToMedetation"));
    EXPECT_TRUE(running<MedetationDampingMarker>());
    run_for(0.5);
    // The tolerance allows for the frame on which the half second ends: with a room volume of
    // 0.45, 0.02 is about 0.04 s of fade.
    EXPECT_NEAR(volume("Music"), room / 2, 0.02);  // halfway, without a gap
    EXPECT_NEAR(volume("Music/Temple"), temple / 2, 0.02);
    // With the 0.5 s above this makes 1.1 s, past the end of the fade.
    run_for(0.6);
    EXPECT_FALSE(running<MedetationDampingMarker>());
    EXPECT_EQ(volume("Music"), 0.0f);
    EXPECT_EQ(volume("Music/Temple"), temple);
    // Walking on to another room fades back; walking between other rooms changes nothing.
    ASSERT_TRUE(click("OpenCafe"));
    // Leaving needs no control of its own: opening another room is enough to start the fade back.
    EXPECT_EQ(d<MedetationDampingMarker>().Direction, -1);
    run_for(1.1);
    EXPECT_EQ(volume("Music"), room);
    EXPECT_EQ(volume("Music/Temple"), 0.0f);
    ASSERT_TRUE(click("OpenShop"));
    // The temple is already silent, so the leaving starter finds nothing to change and sets no
    // marker.
    EXPECT_FALSE(running<MedetationDampingMarker>());
}

TEST_F(Audio, ConfirmStoresTheSixSwitchesAndARestartRestoresThem) {
    // Before sign-in there is nothing to store them with: the panel offers no Save there.
    launch();
    ASSERT_TRUE(click("SettingsButton"));
    EXPECT_FALSE(find("Overlay/Settings/Panel/Save")->active_in_hierarchy());
    ASSERT_TRUE(click("CloseSettings"));
    start_game();  // the first run: all six on
    ASSERT_TRUE(click("GameSettingsButton"));
    for (const char* t : {"ToggleAllSounds", "ToggleMemoryMusic", "ToggleMemorySounds", "ToggleTrainingMusic",
                          "ToggleTrainingSounds"})
        ASSERT_TRUE(click(t));  // off: only AllMusic stays on
    ASSERT_TRUE(click("OnUpdateAudioSettings"));
    // The confirm is handled in the systems, so the panel's closing is checked after a further
    // step.
    step();
    EXPECT_FALSE(find("Overlay/Settings")->active_self());
    const std::vector<std::pair<const char*, int>> stored = {
        {"SaveAllMusic", 1},       {"SaveAllSounds", 0},      {"SaveMemoryMusic", 0},
        {"SaveMemorySounds", 0},   {"SaveTrainingSounds", 0}, {"SaveTrainingMusic", 0}};
    // The default of -1 tells a key that was never written from a switch stored as off.
    for (auto& [key, v] : stored) EXPECT_EQ(prefs().get_int(key, -1), v) << key;

    // A switch flipped without confirming is heard at once but not stored.
    ASSERT_TRUE(click("GameSettingsButton"));
    ASSERT_TRUE(click("ToggleMemoryMusic"));
    // The parameter is in decibels: 0 is full level, and a switched-off group sits at kSilenceDb.
    EXPECT_EQ(param("MemoryMusicVolume"), 0.0f);
    EXPECT_EQ(prefs().get_int("SaveMemoryMusic", -1), 0);

    // Ending the game drops everything but the stored preferences. The unconfirmed MemoryMusic
    // flip is lost with it, so that switch is expected off again below.
    game_.reset();
    start_game();
    const std::vector<std::pair<const char*, bool>> shown = {
        {"AllMusic", true},  {"AllSounds", false},      {"MemoryMusic", false},
        {"MemorySounds", false}, {"TrainingMusic", false}, {"TrainingSounds", false}};
    for (auto& [name, on] : shown)
        EXPECT_EQ(find(std::string("Overlay/Settings/Panel/") + name)->toggle->is_on, on) << name;
    // ... and what they say is what is heard from the first frame on.
    EXPECT_EQ(param("MusicVolume"), 0.0f);
    EXPECT_EQ(param("SoundsVolume"), engine::audio::kSilenceDb);
    EXPECT_EQ(param("MemoryMusicVolume"), engine::audio::kSilenceDb);
}

// A new player hears Memory and the guided fight: the first run shows all six on, as it stores them.
TEST_F(Audio, TheFirstRunIsAudibleAndShowsWhatItStores) {
    start_game();
    step();
    // Each stored key with the name of its toggle in the panel, so both can be checked in one
    // pass.
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"SaveAllMusic", "AllMusic"},         {"SaveAllSounds", "AllSounds"},          {"SaveMemoryMusic", "MemoryMusic"},
        {"SaveMemorySounds", "MemorySounds"}, {"SaveTrainingSounds", "TrainingSounds"}, {"SaveTrainingMusic", "TrainingMusic"}};
    for (auto& [key, toggle] : rows) {
        // With -1 as the default, a 1 here proves that the first run writes the switches and does
        // not merely treat missing keys as on.
        EXPECT_EQ(prefs().get_int(key, -1), 1) << key;
        EXPECT_TRUE(find(std::string("Overlay/Settings/Panel/") + toggle)->toggle->is_on) << toggle;
    }
    auto& mixer = game().audio().mixer();
    // The gain is a linear factor, about 1 for a group at full level. A group under a silenced
    // parent reads 0, so this also shows that the general music and sounds are on.
    for (const char* group : {"MemoryMusic", "MemorySounds", "TrainingMusic", "TrainingSounds"})
        EXPECT_GT(mixer.group_gain(group), 0.99f) << group;
    // Saving the panel as shown keeps them on.
    ASSERT_TRUE(click("GameSettingsButton"));
    ASSERT_TRUE(click("OnUpdateAudioSettings"));
    step();
    for (auto& [key, toggle] : rows) EXPECT_EQ(prefs().get_int(key, -1), 1) << key;
}

TEST_F(Audio, EachSwitchSilencesTheGroupItsLabelNames) {
    start_game();
    // The mini-games' own music and sounds sit under the general music and sounds.
    struct Case {
        const char* toggle;
        const char* group;
        // A group below the switched one that must fall silent with it, or null when the case
        // checks no such group.
        const char* silenced_with_it;
    };
    const Case cases[] = {{"ToggleAllMusic", "Music", "MemoryMusic"},     {"ToggleAllSounds", "Sounds", "TrainingSounds"},
                          {"ToggleMemoryMusic", "MemoryMusic", nullptr},  {"ToggleMemorySounds", "MemorySounds", nullptr},
                          {"ToggleTrainingMusic", "TrainingMusic", nullptr}, {"ToggleTrainingSounds", "TrainingSounds", nullptr}};
    ASSERT_TRUE(click("GameSettingsButton"));
    auto& mixer = game().audio().mixer();
    for (const Case& c : cases) {
        engine::scene::Object* t = game().scene().find_widget(c.toggle);
        ASSERT_NE(t, nullptr) << c.toggle;
        // The case needs its switch on to begin with, and a click flips whatever state it finds,
        // so it clicks only when the switch is off.
        if (!t->toggle->is_on) {
            ASSERT_TRUE(click(c.toggle));
        }
        // A flipped switch reaches the mixer when the systems run, so each click is followed by a
        // step before the gain is read.
        step();
        EXPECT_GT(mixer.group_gain(c.group), 0.99f) << c.toggle;
        ASSERT_TRUE(click(c.toggle));
        step();
        // Off has to mean a gain of exactly 0, not merely a very quiet group.
        EXPECT_EQ(mixer.group_gain(c.group), 0.0f) << c.toggle;
        if (c.silenced_with_it) {
            EXPECT_EQ(mixer.group_gain(c.silenced_with_it), 0.0f) << c.toggle;
        }
        // A general switch left off would hold the mini-game groups of later cases at 0 and fail
        // their first check.
        ASSERT_TRUE(click(c.toggle));  // back on for the next case
    }
}

}  // namespace
}  // namespace kivo::testing
