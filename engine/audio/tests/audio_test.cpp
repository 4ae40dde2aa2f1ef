#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/audio/engine.hpp"
#include "engine/audio/synth.hpp"

using namespace engine::audio;

namespace {

// A constant-valued clip at a round sample rate makes positions and gains easy to check.
ClipPtr dc_clip(const char* name, float value, int samples, int rate = 1000) {
    auto c = std::make_shared<Clip>();
    c->name = name;
    c->sample_rate = rate;
    c->samples.assign(size_t(samples), value);
    return c;
}

// Mixes a buffer and returns the left channel of its last frame (past the gain ramp).
float settle(Engine& e, int frames = 256) {
    std::vector<float> buf(size_t(frames) * 2);
    e.render(buf.data(), frames);
    EXPECT_EQ(buf[buf.size() - 2], buf[buf.size() - 1]);
    return buf[buf.size() - 2];
}

}  // namespace

TEST(Synth, EveryClipIsAudibleAndNeverClips) {
    for (std::string_view name : synth_clip_names()) {
        SCOPED_TRACE(std::string(name));
        ClipPtr c = synthesize(name);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->name, name);
        ASSERT_FALSE(c->samples.empty());
        float peak = 0;
        double sum = 0;
        for (float v : c->samples) {
            ASSERT_TRUE(std::isfinite(v));
            peak = std::max(peak, std::abs(v));
            sum += v;
        }
        EXPECT_LE(peak, 1.0f);
        EXPECT_LT(std::abs(sum / double(c->samples.size())), 0.01);  // no DC offset: it clicks on start and stop
        EXPECT_GT(peak, 0.3f);
        const bool music = name.starts_with("music_");
        EXPECT_EQ(c->loopable, music);
        if (music) {
            EXPECT_GT(c->duration(), 6.0);
            // The seam is no louder a step than the clip's own steps.
            float max_step = 0;
            for (size_t i = 1; i < c->samples.size(); ++i) max_step = std::max(max_step, std::abs(c->samples[i] - c->samples[i - 1]));
            EXPECT_LE(std::abs(c->samples.front() - c->samples.back()), max_step);
        } else {
            EXPECT_LT(c->duration(), 2.0);
        }
    }
    EXPECT_FALSE(synthesize("no_such_clip"));
}

TEST(Engine, ClipsByNameAreRenderedOnceAndUnknownNamesAreNull) {
    auto e = make_silent_engine();
    ClipPtr a = e->clip("coin");
    ASSERT_TRUE(a);
    EXPECT_EQ(a, e->clip("coin"));
    EXPECT_FALSE(e->clip("nope"));
    e->add_clip(dc_clip("coin", 0.1f, 10));
    EXPECT_NE(a, e->clip("coin"));
    EXPECT_EQ(make_engine(true)->backend_name(), "silent");
}

TEST(Engine, SilentBackendTracksPlaybackState) {
    auto e = make_silent_engine();
    Source s = e->create_source();
    s.set_clip(dc_clip("one_second", 0.5f, 1000));
    EXPECT_FALSE(s.is_playing());
    s.play();
    EXPECT_TRUE(s.is_playing());
    s.set_mute(true);  // muted sources keep their place
    e->update(0.5);
    EXPECT_TRUE(s.is_playing());
    EXPECT_NEAR(s.time(), 0.5, 1e-6);
    s.pause();
    e->update(10);
    EXPECT_TRUE(s.is_paused());
    EXPECT_NEAR(s.time(), 0.5, 1e-6);
    s.unpause();
    e->update(0.6);
    EXPECT_FALSE(s.is_playing());  // a one-shot clip ends by itself
    EXPECT_EQ(s.time(), 0.0);

    s.set_loop(true);
    s.set_pitch(2.f);
    s.play();
    e->update(0.75);  // 1.5 s of clip at double rate: wrapped once
    EXPECT_TRUE(s.is_playing());
    EXPECT_NEAR(s.time(), 0.5, 1e-6);
    s.stop();
    EXPECT_FALSE(s.is_playing());
    EXPECT_EQ(s.time(), 0.0);
}

TEST(Engine, SettersClampAndEmptySourcesAreHarmless) {
    auto e = make_silent_engine();
    Source s = e->create_source();
    struct { float in, volume; } cases[] = {{-1.f, 0.f}, {0.25f, 0.25f}, {3.f, 1.f}};
    for (auto c : cases) {
        s.set_volume(c.in);
        EXPECT_EQ(s.volume(), c.volume);
    }
    s.set_pitch(0.f);
    EXPECT_GT(s.pitch(), 0.f);
    s.set_pitch(100.f);
    EXPECT_EQ(s.pitch(), 16.f);
    s.play();  // no clip: nothing plays
    EXPECT_FALSE(s.is_playing());
    EXPECT_FALSE(s.set_group("NoSuchGroup"));
    EXPECT_EQ(s.group(), "Sounds");

    Source empty;
    empty.play();
    empty.set_volume(0.5f);
    EXPECT_FALSE(empty.valid());
    EXPECT_FALSE(empty.is_playing());
    EXPECT_EQ(empty.volume(), 1.f);
}

TEST(Mixer, GroupsChainDecibelParameters) {
    auto e = make_silent_engine();
    Mixer& m = e->mixer();
    ASSERT_TRUE(m.add_group("MemoryMusic", "MemoryMusic", "Music"));
    EXPECT_FALSE(m.add_group("MemoryMusic", "X", "Music"));
    EXPECT_FALSE(m.add_group("Orphan", "Y", "NoParent"));
    EXPECT_FALSE(m.set_float("NotExposed", -10));
    EXPECT_FALSE(m.get_float("NotExposed"));

    ASSERT_TRUE(m.set_float("MusicVolume", -20));
    ASSERT_TRUE(m.set_float("MemoryMusic", -6.0206f));
    EXPECT_NEAR(m.group_gain("MemoryMusic"), 0.05f, 1e-4);
    EXPECT_NEAR(m.group_gain("Sounds"), 1.f, 1e-6);
    m.set_float("MasterVolume", -200);
    EXPECT_EQ(*m.get_float("MasterVolume"), kSilenceDb);
    EXPECT_EQ(m.group_gain("Sounds"), 0.f);
    m.set_float("MasterVolume", 100);
    EXPECT_EQ(*m.get_float("MasterVolume"), kMaxDb);

    struct { float db, gain; } table[] = {{0, 1}, {-6.0206f, 0.5f}, {-40, 0.01f}, {-80, 0}, {-120, 0}};
    for (auto t : table) EXPECT_NEAR(db_to_gain(t.db), t.gain, 1e-4) << t.db;
    EXPECT_NEAR(gain_to_db(0.5f), -6.0206f, 1e-3);
    EXPECT_EQ(gain_to_db(0), kSilenceDb);
}

TEST(Engine, RenderAppliesVolumeMuteAndGroupGain) {
    auto e = make_silent_engine(1000);
    Source s = e->create_source("Music");
    s.set_clip(dc_clip("dc", 0.8f, 100000));
    s.set_loop(true);
    s.play();
    EXPECT_NEAR(settle(*e), 0.8f, 1e-5);
    s.set_volume(0.5f);
    EXPECT_NEAR(settle(*e), 0.4f, 1e-5);
    e->mixer().set_float("MusicVolume", -6.0206f);
    EXPECT_NEAR(settle(*e), 0.2f, 1e-4);
    EXPECT_NEAR(s.effective_gain(), 0.25f, 1e-4);
    e->mixer().set_float("SoundsVolume", -80);  // another group: no effect here
    EXPECT_NEAR(settle(*e), 0.2f, 1e-4);
    s.set_mute(true);
    EXPECT_EQ(settle(*e), 0.f);
    EXPECT_TRUE(s.is_playing());

    // A volume change ramps across one buffer instead of jumping.
    s.set_mute(false);
    e->mixer().set_float("MusicVolume", 0);
    EXPECT_NEAR(settle(*e), 0.4f, 1e-5);
    s.set_volume(1.f);
    std::vector<float> buf(200);
    e->render(buf.data(), 100);
    EXPECT_GT(buf[0], 0.4f);
    EXPECT_LT(buf[0], 0.45f);
    EXPECT_NEAR(buf[198], 0.8f, 1e-5);
}

TEST(Engine, OneShotsAndTemporaryVoicesEndAndReleaseTheirSource) {
    auto e = make_silent_engine(1000);
    e->add_clip(dc_clip("blip", 0.5f, 100));
    ASSERT_TRUE(e->play("blip"));
    EXPECT_FALSE(e->play("no_such_clip"));
    EXPECT_FALSE(e->play("blip", "NoSuchGroup"));
    std::vector<float> buf(2 * 150);
    e->render(buf.data(), 150);
    EXPECT_EQ(buf[2 * 99], 0.5f);
    EXPECT_EQ(buf[2 * 120], 0.f);
    e->update(0);

    Source s = e->create_source();
    s.set_clip(dc_clip("bed", 0.25f, 100000));
    s.set_loop(true);
    s.play();
    s.play_one_shot(e->clip("blip"), 0.5f);
    EXPECT_NEAR(settle(*e, 50), 0.5f, 1e-6);   // bed 0.25 + shot 0.25
    EXPECT_NEAR(settle(*e, 100), 0.25f, 1e-6);  // the shot has ended
    {
        Source copy = s;  // copies share the voice
        copy.set_volume(0);
    }
    EXPECT_EQ(settle(*e), 0.f);
    s.set_volume(1);
    s = Source();  // the last handle gone: the voice is released
    EXPECT_EQ(settle(*e), 0.f);
}

TEST(Engine, PitchResamplesPlaybackRate) {
    auto e = make_silent_engine(1000);
    auto ramp = std::make_shared<Clip>();
    ramp->name = "ramp";
    ramp->sample_rate = 1000;
    for (int i = 0; i < 1000; ++i) ramp->samples.push_back(i / 1000.f);
    Source s = e->create_source();
    s.set_clip(ramp);
    s.set_pitch(2.f);
    s.play();
    std::vector<float> buf(2 * 10);
    e->render(buf.data(), 10);
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(buf[2 * i], 2 * i / 1000.f, 1e-5);
    EXPECT_NEAR(s.time(), 0.02, 1e-9);
    s.set_pitch(0.5f);
    e->render(buf.data(), 2);
    EXPECT_NEAR(buf[2], 20.5f / 1000.f, 1e-5);  // halfway between samples: interpolated
}

TEST(SdlBackend, OpensWithTheDummyDriverOrFallsBack) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    auto e = make_sdl_engine();
    ASSERT_TRUE(e);
    Source s = e->create_source("Music");
    s.set_clip(e->clip("music_temple"));
    s.set_loop(true);
    s.play();
    EXPECT_TRUE(s.is_playing());
    e->update(1.0 / 60);
    EXPECT_TRUE(s.is_playing());
    if (e->backend_name() != "sdl_mixer") GTEST_SKIP() << "no SDL audio here; fell back to " << e->backend_name();
    // The device thread pulls the mix: the playback position moves without update().
    for (int i = 0; i < 300 && s.time() == 0.0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(s.time(), 0.0);
}

TEST(Engine, WarmUpAndOnTheSpotRenderingAgreeOnOneClip) {
    auto e = make_silent_engine();
    e->warm_up();
    ClipPtr a = e->clip("music_memory");
    ASSERT_TRUE(a);
    EXPECT_EQ(a, e->clip("music_memory"));
}

// World sources are heard from the listener: measured on the mixer's output, a source to the
// left is louder left, a farther one is quieter, and UI sources (not spatial) are untouched.
TEST(Engine, ListenerPansAndAttenuatesWorldSourcesOnly) {
    struct Case {
        const char* what;
        bool spatial;
        engine::Vec3 at;
        float left, right;  // expected levels of a full-scale 0.5 clip
    } cases[] = {
        {"in front, within reach", true, {0, 0.5f, 0}, 0.5f, 0.5f},
        {"to the left", true, {-1, 0, 0}, 0.5f, 0.f},
        {"to the right, farther", true, {4, 0, 0}, 0.f, 0.125f},                // 1/4 at distance 4
        {"half left at distance 2", true, {-1, std::sqrt(3.f), 0}, 0.25f, 0.125f},  // pan -0.5, gain 1/2
        {"beyond the far distance", true, {0, 100, 0}, 0.05f, 0.05f},             // held at 1/10 from 10 on
        {"a UI source on the left", false, {-5, 0, 0}, 0.5f, 0.5f},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = make_silent_engine(1000);
        e->add_clip(dc_clip("tone", 0.5f, 4000));
        e->set_listener({2, 3, 0});  // everything is measured from here
        Source s = e->create_source("Sounds");
        s.set_clip(e->clip("tone"));
        s.set_spatial(c.spatial);
        s.set_distance_range(1, 10);
        s.set_position(engine::Vec3{2, 3, 0} + c.at);
        s.play();
        std::vector<float> buf(256 * 2);
        e->render(buf.data(), 256);
        EXPECT_NEAR(buf[buf.size() - 2], c.left, 1e-4);
        EXPECT_NEAR(buf[buf.size() - 1], c.right, 1e-4);
    }

    // Without a listener a world source plays as it is.
    auto e = make_silent_engine(1000);
    e->add_clip(dc_clip("tone", 0.5f, 4000));
    Source s = e->create_source("Sounds");
    s.set_clip(e->clip("tone"));
    s.set_spatial(true);
    s.set_position({-30, 0, 0});
    s.play();
    EXPECT_FALSE(e->listener());
    EXPECT_NEAR(settle(*e), 0.5f, 1e-4);
    e->set_listener({0, 0, 0});
    std::vector<float> buf(256 * 2);
    e->render(buf.data(), 256);  // the balance moves over one buffer, then holds
    e->render(buf.data(), 256);
    EXPECT_GT(buf[buf.size() - 2], 0.f);
    EXPECT_EQ(buf[buf.size() - 1], 0.f);

    // A layer takes every setting of the source it copies, not its clip.
    Source layer = e->create_source("Music");
    s.set_volume(0.3f);
    s.set_pitch(2);
    s.set_distance_range(2, 8);
    layer.copy_settings_from(s);
    EXPECT_FLOAT_EQ(layer.volume(), 0.3f);
    EXPECT_FLOAT_EQ(layer.pitch(), 2);
    EXPECT_EQ(layer.group(), "Sounds");
    EXPECT_TRUE(layer.spatial());
    EXPECT_EQ(layer.position(), (engine::Vec3{-30, 0, 0}));
    EXPECT_FLOAT_EQ(layer.min_distance(), 2);
    EXPECT_FLOAT_EQ(layer.max_distance(), 8);
    EXPECT_EQ(layer.clip(), nullptr);
}
