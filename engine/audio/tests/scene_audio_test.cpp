/*
 * Runs SceneAudio over a silent engine and checks both ends of the path. Each scene test parses a
 * small JSON scene, attaches it directly or through a SceneManager, changes the audio components
 * or the activity of their objects, and calls update to carry those changes to engine voices.
 * Results are read back from the component's playing flag and from the level the engine mixes. The
 * global allocation operators are replaced for the whole program, but they count only while the
 * last test arms them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "engine/audio/engine.hpp"
#include "engine/audio/scene_audio.hpp"
#include "engine/scene/scene.hpp"

// Counts heap allocations while armed, for the steady-state check.
namespace {
// Atomic because the operators below serve every thread of the program. Relaxed order is enough,
// as no other data is published through these two.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocs{0};
}  // namespace
void* operator new(std::size_t n) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocs.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure here, so an empty request asks
    // for one byte.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Forwards to the scalar form, so an array allocation is counted once.
void* operator new[](std::size_t n) { return ::operator new(n); }
// GCC pairs the replaced operator new with free() only by name and warns; both sides are malloc/free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// Compilers may call the sized forms instead of the plain ones. They must also end in free,
// because the memory came from malloc.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using namespace engine;
using audio::SceneAudio;
using scene::Scene;

namespace {

// Constant-valued clips at 1 kHz: the mixed level is value × volume × group gain.
audio::ClipPtr dc_clip(const char* name, float value, int samples = 10000) {
    auto c = std::make_shared<audio::Clip>();
    c->name = name;
    // At this rate the default 10000 samples last ten seconds, so a clip that does not loop is
    // still sounding when a test measures it.
    c->sample_rate = 1000;
    c->samples.assign(std::size_t(samples), value);
    return c;
}

// Left channel of the last mixed frame (past the gain ramp).
float level(audio::Engine& e) {
    std::vector<float> buf(512);
    e.render(buf.data(), 256);
    // Frames are interleaved stereo, so frame 255 starts at index 2 × 255 = 510. Rendering also
    // moves playback on, so each reading uses up clip time.
    return buf[510];
}

// Sums absolute samples over both channels. It suits synthesised clips, whose waves cross zero:
// one frame could read as silence, and signed values would cancel.
float energy(audio::Engine& e, int frames = 4096) {
    std::vector<float> buf(std::size_t(frames) * 2);
    e.render(buf.data(), frames);
    float sum = 0;
    for (float v : buf) sum += std::abs(v);
    return sum;
}

// Covers the three ways to start: Music plays on attach, Bell waits for a request, and Hum would
// play on awake but sits under an inactive parent.
constexpr const char* kRoom = R"({"objects": [
  {"name": "Music", "audio": {"clip": "tone", "loop": true, "playOnAwake": true, "group": "Music"}},
  {"name": "Bell", "audio": {"clip": "tone"}},
  {"name": "Hidden", "active": false, "children": [
    {"name": "Hum", "audio": {"clip": "low", "playOnAwake": true}}]},
  {"name": "C", "canvas": {}, "children": [{"name": "Ok", "widget": "OkButton"}]}],
  "navigation": [{"widget": "OkButton", "sound": "Click"}]})";

// gtest builds a new fixture for each test, so mixer volumes and added clips do not leak between
// tests. The engine also outlives any SceneAudio local to a test body.
struct SceneAudioTest : ::testing::Test {
    std::unique_ptr<audio::Engine> engine = audio::make_silent_engine();
    SceneAudioTest() {
        engine->add_clip(dc_clip("tone", 0.5f));
        engine->add_clip(dc_clip("low", 0.25f));
        engine->add_clip(dc_clip("short", 0.5f, 1000));  // one second
    }
    // The path must name an object that has an audio component; neither step is checked.
    scene::AudioSource& src(Scene& s, const char* path) { return *s.find(path)->audio; }
};

}  // namespace

TEST_F(SceneAudioTest, AttachStartsActiveAwakeSourcesAndRoutesGroups) {
    auto s = Scene::parse("room", kRoom);
    EXPECT_EQ(src(*s, "Music").group, "Music");
    EXPECT_EQ(src(*s, "Bell").group, "Sounds");
    SceneAudio sa(*engine);
    sa.attach(*s);
    EXPECT_TRUE(src(*s, "Music").playing);
    EXPECT_FALSE(src(*s, "Bell").playing);
    EXPECT_FALSE(src(*s, "Hidden/Hum").playing);
    EXPECT_EQ(sa.source_count(), 2u);  // no voice for the inactive one yet
    EXPECT_FLOAT_EQ(level(*engine), 0.5f);
    engine->mixer().set_float("MusicVolume", audio::kSilenceDb);
    EXPECT_FLOAT_EQ(level(*engine), 0.0f);
    EXPECT_TRUE(src(*s, "Music").playing);

    // The hidden source wakes when its parent is shown.
    s->find("Hidden")->set_active(true);
    sa.update(0);
    EXPECT_TRUE(src(*s, "Hidden/Hum").playing);
    // Music is still silenced, so this is Hum alone: 0.25 × 1 × 1.
    EXPECT_FLOAT_EQ(level(*engine), 0.25f);
    sa.detach(*s);
}

TEST_F(SceneAudioTest, PlayAndStopRequestsAreConsumed) {
    auto s = Scene::parse("room", kRoom);
    SceneAudio sa(*engine);
    sa.attach(*s);
    // Silences the scene's own music so that the levels below come from Bell only.
    engine->mixer().set_float("MusicVolume", audio::kSilenceDb);
    auto& bell = src(*s, "Bell");
    bell.play();
    sa.update(0);
    EXPECT_TRUE(bell.playing);
    EXPECT_FALSE(bell.play_requested);
    EXPECT_FLOAT_EQ(level(*engine), 0.5f);
    bell.stop();
    sa.update(0);
    EXPECT_FALSE(bell.playing);
    EXPECT_FALSE(bell.stop_requested);
    EXPECT_FLOAT_EQ(level(*engine), 0.0f);

    // A component copied to another object (backend and all) gets a voice of its own.
    bell.play();
    sa.update(0);
    auto& copy = *(s->add_root("Copy").audio = bell);
    // The copy still carries Bell's backend here, so a stop sent straight to it would silence Bell
    // as well.
    copy.stop();
    sa.update(0);
    EXPECT_NE(copy.backend, bell.backend);
    EXPECT_TRUE(bell.playing);
    EXPECT_FALSE(copy.playing);
    EXPECT_FLOAT_EQ(level(*engine), 0.5f);
    sa.detach(*s);
}

TEST_F(SceneAudioTest, SettingChangesReachThePlayingSource) {
    struct Case {
        const char* what;
        std::function<void(scene::AudioSource&)> change;
        // A negative value means the clip has no constant level, and the test asks only that
        // something is heard.
        float level;
        bool playing;
    };
    const std::vector<Case> cases = {
        {"volume", [](auto& a) { a.volume = 0.25f; }, 0.125f, true},
        {"mute keeps playing", [](auto& a) { a.mute = true; }, 0.0f, true},
        {"group", [](auto& a) { a.group = "Music"; }, 0.0f, true},  // Music is silenced below
        {"unknown group keeps the old", [](auto& a) { a.group = "Nope"; }, 0.5f, true},
        {"new clip stops", [](auto& a) { a.clip = "low"; }, 0.0f, false},
        {"new clip and play", [](auto& a) { a.clip = "low"; a.play(); }, 0.25f, true},
        {"clip by engine alias", [](auto& a) { a.clip = "Click"; a.play(); }, -1, true},
        {"unknown clip", [](auto& a) { a.clip = "nothing"; a.play(); }, 0.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = Scene::parse("room", kRoom);
        // Declared after the scene, so it is destroyed first. All cases share one engine, and a
        // voice left over from one would add to the next one's level.
        SceneAudio sa(*engine);
        engine->mixer().set_float("MusicVolume", audio::kSilenceDb);
        sa.attach(*s);
        auto& bell = src(*s, "Bell");
        bell.play();
        sa.update(0);
        c.change(bell);
        sa.update(0);
        if (c.level >= 0) EXPECT_FLOAT_EQ(level(*engine), c.level);
        else EXPECT_GT(energy(*engine), 1.0f);
        EXPECT_EQ(bell.playing, c.playing);
    }
}

TEST_F(SceneAudioTest, PitchAndLoopDecideWhenAClipEnds) {
    struct Case {
        float pitch;
        bool loop;
        double advance;
        bool playing;
    };
    // The clip lasts one second: at pitch 2 it ends after 0.5 s, before 0.8, and at pitch 0.5 it
    // lasts 2 s, beyond 1.5. A looping clip never ends by itself.
    for (const Case& c : std::vector<Case>{{1, false, 0.8, true}, {2, false, 0.8, false},
                                           {0.5, false, 1.5, true}, {2, true, 5.0, true}}) {
        SCOPED_TRACE(::testing::Message() << "pitch " << c.pitch << " loop " << c.loop);
        auto s = Scene::parse("one", R"({"objects": [{"name": "A", "audio": {"clip": "short"}}]})");
        SceneAudio sa(*engine);
        sa.attach(*s);
        auto& a = src(*s, "A");
        a.pitch = c.pitch;
        a.loop = c.loop;
        a.play();
        sa.update(c.advance);
        // Moves no time; it gives the playing flag another pass to pick up an end reached in the
        // call before.
        sa.update(0);
        EXPECT_EQ(a.playing, c.playing);
    }
}

TEST_F(SceneAudioTest, InactiveOrDestroyedObjectsStop) {
    auto s = Scene::parse("room", kRoom);
    SceneAudio sa(*engine);
    sa.attach(*s);
    auto& music = src(*s, "Music");
    s->find("Music")->set_active(false);
    sa.update(0);
    EXPECT_FALSE(music.playing);
    EXPECT_FLOAT_EQ(level(*engine), 0.0f);

    // A request to an inactive object is dropped, not kept for later.
    music.play();
    sa.update(0);
    EXPECT_FALSE(music.playing);
    EXPECT_FALSE(music.play_requested);

    s->find("Music")->set_active(true);  // play_on_awake starts it again
    sa.update(0);
    EXPECT_TRUE(music.playing);

    auto& bell = src(*s, "Bell");
    bell.play();
    sa.update(0);
    ASSERT_EQ(sa.source_count(), 2u);
    s->find("Bell")->destroy();
    sa.update(0);
    // The reference is still valid here, as the object is freed only by the collecting calls
    // below. Do not use bell after them.
    EXPECT_FALSE(bell.playing);
    s->collect_destroyed();
    s->collect_destroyed();  // the second call frees what the first detached
    EXPECT_EQ(sa.source_count(), 1u);
    sa.detach(*s);
}

TEST_F(SceneAudioTest, ReloadAndUnloadReleaseTheOldScenesSources) {
    SceneAudio sa(*engine);
    scene::SceneManager m;
    // The callbacks must be set before add, since nothing else in this test attaches the scene.
    // They capture sa by reference, so it is declared before the manager and outlives it.
    m.on_loaded = [&](Scene& s) { sa.attach(s); };
    m.on_unloading = [&](Scene& s) { sa.detach(s); };
    m.rebuild = [](std::string_view name) { return Scene::parse(name, kRoom); };
    Scene& first = m.add(Scene::parse("room", kRoom));
    src(first, "Bell").play();
    first.find("Hidden")->set_active(true);
    sa.update(0);
    // A weak pointer watches the voice without keeping it alive, so expiry proves it was released
    // and not just stopped.
    std::weak_ptr<void> old_backend = src(first, "Music").backend;
    // Music, Bell and the Hum just shown. The rebuilt scene has Hidden inactive again, hence two
    // after the reload.
    ASSERT_EQ(sa.source_count(), 3u);

    Scene& second = m.reload_active();
    EXPECT_TRUE(old_backend.expired());
    EXPECT_EQ(sa.source_count(), 2u);  // the new scene's music and bell
    sa.update(0);
    EXPECT_TRUE(src(second, "Music").playing);
    EXPECT_FLOAT_EQ(level(*engine), 0.5f);  // one music voice, not two

    m.unload(second);
    EXPECT_EQ(sa.source_count(), 0u);
    sa.update(0);
    EXPECT_FLOAT_EQ(level(*engine), 0.0f);
}

TEST_F(SceneAudioTest, NavigationSoundPlaysThroughTheHook) {
    auto s = Scene::parse("room", kRoom);
    // Lives outside the block so that the hook can be called after the SceneAudio is destroyed.
    std::function<void(std::string_view)> copied;
    {
        SceneAudio sa(*engine);
        sa.attach(*s);
        s->find("Music")->set_active(false);
        sa.update(0);
        EXPECT_FLOAT_EQ(level(*engine), 0.0f);
        s->handle_click(*s->find("C/Ok"));  // "Click" is the built-in "click"
        EXPECT_GT(energy(*engine), 1.0f);
        EXPECT_TRUE(sa.play_sound("low"));
        EXPECT_FALSE(sa.play_sound("nothing"));
        // Taken before detach, which clears the hook that attach installed.
        copied = s->sound_hook;
        sa.detach(*s);
        EXPECT_FALSE(s->sound_hook);
        sa.attach(*s);
        s->sound_hook = [](std::string_view) {};  // one the game set since is left alone
        sa.detach(*s);
        EXPECT_TRUE(s->sound_hook);
        s->sound_hook = nullptr;
    }
    // The SceneAudio is gone: a hook copied out of the scene plays nothing and touches nothing.
    for (int i = 0; i < 12; ++i) engine->update(1);  // the one-shots above end
    copied("click");
    EXPECT_FLOAT_EQ(energy(*engine), 0.0f);
}

TEST(SceneAudioClipName, AuthoredNamesFindBuiltInClips) {
    struct Case {
        const char* authored;
        const char* engine;
    } cases[] = {{"click", "click"},         {"Click", "click"},   {"CardFlip", "card_flip"},
                 {"MusicMain", "music_main"}, {"Custom", "Custom"}, {"", ""}};
    // A capital becomes a lower-case letter, with an underscore before it inside the name:
    // CardFlip gives card_flip. Custom matches no built-in clip and comes back unchanged.
    for (const auto& c : cases) EXPECT_EQ(SceneAudio::clip_name(c.authored), c.engine) << c.authored;
}

TEST_F(SceneAudioTest, SteadyStateUpdatesDoNotAllocate) {
    auto s = Scene::parse("room", kRoom);
    SceneAudio sa(*engine);
    sa.attach(*s);
    src(*s, "Bell").play();
    src(*s, "Bell").loop = true;
    // Lets the play request and the loop change settle first, so that their one-time allocations
    // are not counted.
    for (int i = 0; i < 3; ++i) sa.update(1.0 / 60);
    g_counting = true;
    // The volatile pointer keeps the compiler from removing the new and delete pair.
    int* volatile probe = new int(1);  // the counter itself works in this build
    delete probe;
    // exchange returns the probe's single allocation and resets the counter, so the loop starts
    // from zero.
    ASSERT_EQ(g_allocs.exchange(0), 1);
    for (int i = 0; i < 120; ++i) {
        // Alternates between 0.5 and 0.75, so each update has a real change to pass on.
        src(*s, "Bell").volume = 0.5f + 0.25f * float(i % 2);  // a fade changes the volume every frame
        sa.update(1.0 / 60);
    }
    // Disarmed before the checks, so allocations made by gtest or by detach do not count.
    g_counting = false;
    EXPECT_EQ(g_allocs.load(), 0);
    EXPECT_TRUE(src(*s, "Bell").playing);
    sa.detach(*s);
}
