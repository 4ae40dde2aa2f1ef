// The sound system on the silent engine.
#include <cmath>

#include <gtest/gtest.h>

#include "engine/audio/scene_audio.hpp"
#include "engine/behaviour/behaviour.hpp"
#include "engine/platform/preferences.hpp"
#include "engine/scene/scene.hpp"
#include "velmora/sound/sound_system.hpp"
#include "velmora/startup/startup.hpp"
#include "velmora/tests/support.hpp"

using namespace velmora;
using engine::platform::preferences;
using velmora::testing::frames;
using velmora::testing::TempHome;

namespace {
struct Rig {
    TempHome home;
    std::unique_ptr<engine::audio::Engine> engine = engine::audio::make_silent_engine();
    std::unique_ptr<SoundSystem> sound;
    explicit Rig(const char* settings = nullptr) {
        velmora::testing::set_debug_settings("{}");
        auto s = std::make_shared<SoundSettings>();
        from_json(nlohmann::json::parse(settings ? settings : R"({
            "sounds": [{"name": "Click", "clips": ["click"]}, {"name": "Coin", "clips": ["coin", "pop"], "volume": 0.5}],
            "music": [{"name": "Theme", "musicClip": "music_main"}, {"name": "Calm", "musicClip": "music_temple"}]})"),
                  *s);
        SoundSettings::SetInstance(s);
    }
    void start() {
        sound = std::make_unique<SoundSystem>(AudioSources::Create(*engine));
        sound->Initialize();
    }
    ~Rig() {
        sound.reset();
        SoundSettings::Unload();
    }
    float db(const char* p) { return *engine->mixer().get_float(p); }
};
}  // namespace

TEST(SoundSystem, SwitchesFromPreferencesAndPersisted) {
    struct Case {
        int stored_music;  // -1: no entry
        bool music_on;
    } cases[] = {{-1, true}, {1, true}, {0, false}, {2, false}};
    for (auto& c : cases) {
        Rig rig;
        if (c.stored_music >= 0) preferences().set_int("MusicOn", c.stored_music);
        rig.start();
        EXPECT_EQ(rig.sound->MusicOn(), c.music_on) << c.stored_music;
        EXPECT_TRUE(rig.sound->SoundOn());
        EXPECT_FLOAT_EQ(rig.db("VolumeMusic"), c.music_on ? 0.f : -80.f);
        EXPECT_FLOAT_EQ(rig.db("VolumeFX"), 0.f);
    }
    Rig rig;
    rig.start();
    rig.sound->SoundOn(false);
    rig.sound->MusicOn(false);
    EXPECT_EQ(preferences().get_int("SoundOn"), 0);
    EXPECT_EQ(preferences().get_int("MusicOn"), 0);
    EXPECT_FLOAT_EQ(rig.db("VolumeFX"), -80.f);
    rig.sound->PlaySound(Sound::Click);  // sound off: nothing is queued
    EXPECT_EQ(rig.sound->QueueSize(), 0u);
    rig.sound->SoundOn(true);
    frames(60);
    EXPECT_EQ(rig.sound->EffectsPlayed(), 0u);

    AudioExtensions::SetVolume(rig.engine->mixer(), "VolumeFX", 0.5f);
    EXPECT_FLOAT_EQ(rig.db("VolumeFX"), -40.f);
    EXPECT_FLOAT_EQ(AudioExtensions::GetVolume(rig.engine->mixer(), "VolumeFX"), 0.5f);
    EXPECT_FLOAT_EQ(AudioExtensions::GetVolume(rig.engine->mixer(), "NoSuchParameter"), 0.f);
}

TEST(SoundSystem, EffectsAreSpacedAndStaleOnesDropped) {
    Rig rig;
    rig.start();
    frames(1);
    for (int i = 0; i < 3; ++i) rig.sound->PlaySound(Sound::Click);
    std::vector<int> played_at;
    for (int f = 1; f <= 30; ++f) {
        const auto before = rig.sound->EffectsPlayed();
        frames(1);
        if (rig.sound->EffectsPlayed() > before) played_at.push_back(f);
    }
    // At least 0.1 s of queue time before each (six frames at 60 per second), one per frame.
    EXPECT_EQ(played_at, (std::vector<int>{6, 12, 18}));

    // A stall of 0.6 s: every request is older than 0.5 s when its turn comes, and is dropped.
    for (int i = 0; i < 3; ++i) rig.sound->PlaySound(Sound::Click);
    const auto before = rig.sound->EffectsPlayed();
    frames(1, 0.6);
    frames(30);
    EXPECT_EQ(rig.sound->EffectsPlayed(), before);
    EXPECT_EQ(rig.sound->QueueSize(), 0u);

    // Unplayable requests are skipped and the player keeps going.
    rig.sound->PlaySound(static_cast<Sound>(12345));
    rig.sound->PlaySound(Sound::Coin);
    frames(20);
    EXPECT_EQ(rig.sound->EffectsPlayed(), before + 1);
    rig.sound->PlaySoundUnscaled(Sound::Click);  // at once, no queue
    EXPECT_EQ(rig.sound->EffectsPlayed(), before + 2);
}

TEST(SoundSystem, ComboPitchBySemitones) {
    Rig rig;
    rig.start();
    for (int n : {0, 1, 12, -12}) {
        rig.sound->PlayComboSequenceSound(Sound::Click, n);
        EXPECT_NEAR(rig.sound->ComboSource().pitch(), std::pow(1.05946, n), 1e-5) << n;
    }
    EXPECT_NEAR(rig.sound->ComboSource().pitch(), 0.5, 1e-3);
    EXPECT_EQ(rig.sound->EffectsPlayed(), 4u);
}

TEST(SoundSystem, MusicFadesTheOldTrackBeforeTheNewOne) {
    Rig rig;
    rig.start();
    auto& music = rig.sound->MusicSource();
    rig.sound->PlayMusic(Music::Theme, true);
    rig.sound->PlayMusic(Music::Theme, true);  // the same track again: nothing
    EXPECT_TRUE(music.is_playing());
    auto theme = music.clip();
    ASSERT_TRUE(theme);
    EXPECT_EQ(theme->name, "music_main");
    music.set_volume(0.8f);

    rig.sound->PlayMusic(Music::Calm, true);
    EXPECT_TRUE(rig.sound->IsFading());
    float lowest = 1;
    int steps = 0;
    while (rig.sound->IsFading() && steps < 1000) {
        frames(1);
        ++steps;
        if (rig.sound->IsFading()) {
            lowest = std::min(lowest, music.volume());
            EXPECT_EQ(music.clip(), theme);  // the old track until the fade ends
        }
    }
    EXPECT_NEAR(lowest, 0.16f, 1e-4);
    EXPECT_GT(steps, 60 * 3);  // 40 ms steps of one frame's progress: about three times the length
    EXPECT_FLOAT_EQ(music.volume(), 0.8f);  // back to its volume
    EXPECT_EQ(music.clip()->name, "music_temple");
    EXPECT_TRUE(music.is_playing());

    // Two tracks layered on a second output; the same track twice does nothing.
    rig.sound->PlayMusic(Music::Theme, Music::Theme, true, false);
    EXPECT_EQ(rig.sound->GetAllAudioSources().size(), 1u);
    music.set_pitch(0.5f);  // a music output set up by the game: the layer plays the same way
    music.set_mute(true);
    music.set_spatial(true);
    music.set_position({3, 1, 0});
    rig.sound->PlayMusic(Music::Theme, Music::Calm, true, false);
    ASSERT_EQ(rig.sound->GetAllAudioSources().size(), 2u);
    {
        engine::audio::Source layer = rig.sound->GetAllAudioSources()[1];
        EXPECT_FLOAT_EQ(layer.volume(), music.volume());
        EXPECT_FLOAT_EQ(layer.pitch(), 0.5f);
        EXPECT_TRUE(layer.mute());
        EXPECT_EQ(layer.group(), music.group());
        EXPECT_TRUE(layer.spatial());
        EXPECT_EQ(layer.position(), (engine::Vec3{3, 1, 0}));
        EXPECT_TRUE(layer.loop());
    }
    music.set_pitch(1);
    music.set_mute(false);
    music.set_spatial(false);
    EXPECT_EQ(rig.sound->GetAllAudioSources()[0].clip()->name, "music_main");
    EXPECT_EQ(rig.sound->GetAllAudioSources()[1].clip()->name, "music_temple");
    EXPECT_TRUE(rig.sound->GetAllAudioSources()[1].is_playing());
    rig.sound->FadeOutMusic(Music::Calm);
    while (rig.sound->IsFading()) frames(1);
    EXPECT_FALSE(rig.sound->GetAllAudioSources()[1].is_playing());
    EXPECT_TRUE(music.is_playing());
    rig.sound->PauseMusic();
    EXPECT_TRUE(music.is_paused());
    rig.sound->UnPauseMusic();
    rig.sound->StopMusic();
    EXPECT_FALSE(music.is_playing());
    rig.sound->PlayMusic(Music::Theme, true);  // still the last asked for: nothing, even stopped
    EXPECT_FALSE(music.is_playing());
}

// The listener follows the main camera and the engine hears the scene's world sources from it:
// a source left of the camera is louder in the left channel of the mix, a UI click is not panned.
TEST(SingleAudioListenerUpdater, WorldSourcesAreHeardFromTheCamera) {
    TempHome home;
    auto engine = engine::audio::make_silent_engine(1000);
    auto tone = std::make_shared<engine::audio::Clip>();
    tone->name = "tone";
    tone->sample_rate = 1000;
    tone->samples.assign(4000, 0.5f);
    engine->add_clip(tone);
    engine::audio::SceneAudio audio(*engine);
    engine::scene::SceneManager scenes;
    engine::behaviour::Behaviours host(&scenes);
    host.attach();
    RegisterBehaviours(host, nullptr);
    engine::di::Container c;
    c.bind<SoundSystem, engine::di::Initializable>([&](engine::di::Container&) { return std::make_unique<SoundSystem>(AudioSources::Create(*engine)); });
    c.start();
    host.set_container(&c);  // the updater finds the engine through the SoundSystem
    auto& scene = scenes.add(engine::scene::Scene::parse("garden", R"({"objects": [
        {"name": "Listener", "behaviours": [{"type": "SingleAudioListenerUpdater"}]},
        {"name": "Bird", "position": [2, 0, 0], "audio": {"clip": "tone", "loop": true, "playOnAwake": true, "spatial": true,
                                                  "minDistance": 1, "maxDistance": 20}},
        {"name": "Canvas", "canvas": {}, "children": [
          {"name": "Click", "position": [-400, 0, 0], "audio": {"clip": "tone", "loop": true}}]}]})"));
    scene.camera.position = {6, 0};  // the bird is 4 units to the camera's left
    host.instantiate(scene);
    audio.attach(scene);
    auto mix = [&] {
        host.update(1.0 / 60, 1.0 / 60);
        audio.update(1.0 / 60);
        std::vector<float> buf(128 * 2);
        engine->render(buf.data(), 128);
        engine->render(buf.data(), 128);  // past the ramp
        return std::pair{buf[buf.size() - 2], buf[buf.size() - 1]};
    };
    auto [l, r] = mix();
    ASSERT_TRUE(engine->listener());
    EXPECT_EQ(*engine->listener(), (engine::Vec3{6, 0, 0}));
    EXPECT_NEAR(l, 0.5f * 0.25f, 1e-4);  // 1/4 at 4 units, all on the left
    EXPECT_NEAR(r, 0.f, 1e-4);
    scene.camera.position = {2, 0};  // the camera moves onto the bird: heard in both ears
    std::tie(l, r) = mix();
    EXPECT_NEAR(l, 0.5f, 1e-4);
    EXPECT_NEAR(r, 0.5f, 1e-4);

    scene.find("Bird")->audio->stop();
    scene.find("Canvas/Click")->audio->play();  // a UI source left of the centre is not panned
    std::tie(l, r) = mix();
    EXPECT_NEAR(l, 0.5f, 1e-4);
    EXPECT_NEAR(r, 0.5f, 1e-4);
    audio.detach(scene);
    scenes.unload(scene);
    host.update(1.0 / 60, 1.0 / 60);
    EXPECT_FALSE(engine->listener());  // the listener went with its scene
}
