/*
 * Turns sound and music requests into playback on three outputs. PlaySound only queues; the
 * EffectPlayer coroutine, spawned by Initialize, drains the queue frame by frame, while unscaled
 * and combo effects go straight to play_element. Music changes run as coroutines in scope_ that
 * share playingMusic and isFade, and Fade takes its step size from lastFrame_, which EffectPlayer
 * measures. Both switches start off, so effects requested before Initialize are ignored. The
 * listener behaviour at the end is separate and follows a scene camera.
 */
#include "velmora/sound/sound_system.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "engine/async/scheduler.hpp"
#include "engine/platform/preferences.hpp"
#include "engine/scene/scene.hpp"
#include "velmora/debug/debug_system.hpp"
#include "velmora/resources/name_hash.hpp"
#include "velmora/resources/prefs.hpp"

namespace velmora {

namespace {
engine::platform::Preferences& preferences() { return Prefs(); }
}  // namespace

// Enumeration values are hashes of the names, so each lookup hashes the list's names until one
// matches. The result points into the vector and is good only while these settings stay loaded and
// unchanged.
const SoundElement* SoundSettings::GetSoundElement(Sound s) const {
    for (auto& e : sounds)
        if (name_hash(e.name) == static_cast<std::int32_t>(s)) return &e;
    DebugSystem::LogError(fmt::format("[SoundSettings] - Не найден звук типа {}!", member_name(s)));
    return nullptr;
}

const MusicElement* SoundSettings::GetMusicElement(Music m) const {
    for (auto& e : music)
        if (name_hash(e.name) == static_cast<std::int32_t>(m)) return &e;
    DebugSystem::LogError(fmt::format("[SoundSettings] - Не найдена музыка типа {}!", member_name(m)));
    return nullptr;
}

void AudioExtensions::SetVolume(engine::audio::Mixer& mixer, std::string_view exposedName, float value) {
    // Clamped first, so the result stays within −80 to 0 dB; 0.5 gives 0.5 * 80 − 80 = −40 dB.
    value = std::clamp(value, 0.f, 1.f);
    mixer.set_float(exposedName, value * 80.f - 80.f);
}

float AudioExtensions::GetVolume(const engine::audio::Mixer& mixer, std::string_view exposedName) {
    // Inverse of SetVolume: −20 dB reads back as 60 / 80 = 0.75. A parameter the mixer does not
    // have reads as 0, the same as silence.
    auto db = mixer.get_float(exposedName);
    if (!db) return 0.f;
    return std::clamp((*db + 80.f) / 80.f, 0.f, 1.f);
}

AudioSources AudioSources::Create(engine::audio::Engine& engine) {
    auto& m = engine.mixer();
    // Groups are added only when absent, so a second Create on the same engine reuses them and
    // makes just new sources.
    if (!m.has_group("VelmoraFX")) m.add_group("VelmoraFX", "VolumeFX", "Sounds");
    if (!m.has_group("VelmoraMusic")) m.add_group("VelmoraMusic", "VolumeMusic", "Music");
    AudioSources s;
    s.engine = &engine;
    s.fxSource = engine.create_source("VelmoraFX");
    s.comboSource = engine.create_source("VelmoraFX");
    s.musicSource = engine.create_source("VelmoraMusic");
    return s;
}

SoundSystem::SoundSystem(AudioSources sources)
    : engine_(sources.engine),
      _fxSource(sources.fxSource),
      _comboSequenceFxSource(sources.comboSource),
      _musicSource(sources.musicSource) {
    // The music output must stay at index 0: SwitchLayered takes index 1 as the second layer.
    _musicOutputs.push_back(_musicSource);
}

// Requests are stamped and aged on this one clock, so the difference taken in EffectPlayer is a
// true waiting time.
double SoundSystem::now() { return engine::async::Scheduler::main().real_time(); }

const SoundSettings& SoundSystem::settings() const {
    if (const SoundSettings* s = SoundSettings::Instance()) return *s;
    // A missing asset would leave every request unplayable: defaults keep the service usable.
    static const SoundSettings fallback;
    // settings() runs for every request, so the flag keeps a missing asset from being logged each
    // time.
    static bool said = false;
    if (!said) {
        said = true;
        DebugSystem::LogError("[SoundSystem] - " + SoundSettings::ResourcePath() + " is missing; default timings and no sounds are used");
    }
    return fallback;
}

void SoundSystem::Initialize() {
    // Both preferences default to 1, so a first run starts with music and sound on; the setters
    // also write the value back.
    MusicOn(preferences().get_int("MusicOn", 1) == 1);
    SoundOn(preferences().get_int("SoundOn", 1) == 1);
    scope_.spawn(EffectPlayer(), "sound effects");
}

void SoundSystem::MusicOn(bool on) {
    // Compared before musicOn is overwritten below: only a real change rewinds the track, so
    // switching music on again starts it from the beginning.
    if (on != musicOn) _musicSource.set_time(0);
    if (auto* m = mixer()) AudioExtensions::SetVolume(*m, "VolumeMusic", on ? 1.f : 0.f);
    musicOn = on;
    preferences().set_int("MusicOn", on ? 1 : 0);
}

void SoundSystem::SoundOn(bool on) {
    soundOn = on;
    // The effect and combo outputs share the one exposed parameter.
    if (auto* m = mixer()) AudioExtensions::SetVolume(*m, "VolumeFX", on ? 1.f : 0.f);
    preferences().set_int("SoundOn", on ? 1 : 0);
}

void SoundSystem::PlaySound(Sound sound) {
    // Checked at request time only. Requests already queued when sound goes off are still taken by
    // EffectPlayer and play into the muted group.
    if (!soundOn) return;
    soundsQueue.emplace_back(sound, float(now()));
}

bool SoundSystem::play_element(Sound s, engine::audio::Source& output) {
    const SoundElement* e = settings().GetSoundElement(s);
    if (!e || e->clips.empty() || !engine_) return false;
    // The bounds are inclusive, hence size() - 1; the empty check above keeps that from wrapping
    // round to a huge index.
    std::uniform_int_distribution<std::size_t> pick(0, e->clips.size() - 1);
    auto clip = engine_->clip(e->clips[pick(rng_)]);
    if (!clip) return false;
    output.play_one_shot(std::move(clip), e->volume);
    ++played_;
    return true;
}

void SoundSystem::PlaySoundUnscaled(Sound sound) {
    if (soundOn) play_element(sound, _fxSource);
}

void SoundSystem::PlayComboSequenceSound(Sound type, int semitoneCount) {
    if (!soundOn) return;
    // Each semitone multiplies the pitch: 0 gives 1, 3 gives about 1.189, 12 gives about 2, and
    // negative counts lower it. The combo has its own output, so this pitch does not touch effects
    // on _fxSource.
    _comboSequenceFxSource.set_pitch(float(std::pow(kSemitone, semitoneCount)));
    play_element(type, _comboSequenceFxSource);
}

engine::async::Task<void> SoundSystem::EffectPlayer() {
    double last = now();
    for (;;) {
        co_await engine::async::next_frame();
        const double t = now();
        // Measured before the queue check, so Fade gets a current frame time even when no effect
        // is waiting.
        lastFrame_ = t - last;
        last = t;
        if (soundsQueue.empty()) continue;
        const SoundSettings& s = settings();
        // The timer grows only while something is queued and is zeroed at each pop, so even a lone
        // request waits minFXLatency. With 0.1 s and 0.03 s frames, a pop comes every fourth
        // frame: of five requests made together, the fifth comes up after about 0.6 s, past the
        // default 0.5 s limit, and is dropped.
        timer += float(lastFrame_);
        if (timer < s.minFXLatency) continue;
        workingSound = soundsQueue.front();
        soundsQueue.pop_front();
        timer = 0;
        if (!workingSound.unscaled && t - workingSound.time > s.maxFXLatency) continue;  // waited too long
        play_element(workingSound.sound, _fxSource);  // an unplayable request is skipped; the player goes on
    }
}

engine::async::Task<void> SoundSystem::Fade(engine::audio::Source output) {
    // One fade runs at a time for all outputs; a second call returns at once without touching its
    // output.
    if (isFade || !output.valid()) co_return;
    isFade = true;
    const SoundSettings& s = settings();
    const float start = output.volume();
    const float end = start * s.minFadeVolumeMultiplier;
    // A zero or negative length would break the division below; with 1e-6 the first step already
    // carries p past 1 and the loop ends after one pass.
    const double length = s.musicFadeOutLength > 0 ? s.musicFadeOutLength : 1e-6;
    const double step = 1.0 / length;
    double p = 0;
    while (p <= 1) {
        // At least one frame's worth, so a fade never stalls on a zero-length frame.
        p += step * std::max(lastFrame_, 1e-3);
        // p can overshoot 1 on the last step, so it is clamped. With start 1 and multiplier 0.2, p
        // = 0.5 gives 0.6.
        output.set_volume(start + float(std::clamp(p, 0.0, 1.0)) * (end - start));
        co_await engine::async::delay_real(kFadeDelay);
    }
    // The source is reused for the next track, which would otherwise start at the faded level.
    output.set_volume(start);
    isFade = false;
    output.stop();
}

void SoundSystem::PlayMusic(Music music, bool loop) {
    if (music == playingMusic) return;
    scope_.spawn(SwitchMusic(music, loop), "music switch");
}

engine::async::Task<void> SoundSystem::SwitchMusic(Music music, bool loop) {
    // Set before the fade is awaited, so asking for the same track again during the fade is
    // ignored by PlayMusic.
    playingMusic = music;
    if (_musicSource.is_playing()) co_await Fade(_musicSource);
    _musicSource.stop();
    const MusicElement* e = settings().GetMusicElement(music);
    // The old track is already stopped here, so an unknown one leaves silence.
    if (!e || !engine_) co_return;
    _musicSource.set_clip(engine_->clip(e->musicClip));
    _musicSource.set_loop(loop);
    _musicSource.play();
}

void SoundSystem::PlayMusic(Music music, Music anotherMusic, bool loop, bool fadePrevious) {
    // Only the first track is remembered in playingMusic, so the second plays no part in deciding
    // whether the pair is already on.
    if (music == anotherMusic || music == playingMusic) return;
    scope_.spawn(SwitchLayered(music, anotherMusic, loop, fadePrevious), "layered music");
}

engine::async::Task<void> SoundSystem::SwitchLayered(Music music, Music another, bool loop, bool fadePrevious) {
    playingMusic = music;
    // The second output is made on first use and kept, so later layered calls reuse it.
    if (_musicOutputs.size() < 2 && engine_) _musicOutputs.push_back(engine_->create_source(_musicSource.group()));
    engine::audio::Source second = _musicOutputs.size() >= 2 ? _musicOutputs[1] : engine::audio::Source{};
    second.copy_settings_from(_musicSource);  // the layer plays as the music output is set up
    if (fadePrevious && _musicSource.is_playing()) co_await Fade(_musicSource);
    _musicSource.stop();
    const MusicElement* a = settings().GetMusicElement(music);
    const MusicElement* b = settings().GetMusicElement(another);
    if (!engine_) co_return;
    // The layers are independent: if one name is not found, the other still plays.
    if (a) {
        _musicSource.set_clip(engine_->clip(a->musicClip));
        _musicSource.set_loop(loop);
        _musicSource.play();
    }
    if (b) {
        second.set_clip(engine_->clip(b->musicClip));
        second.set_loop(loop);
        second.play();
    }
}

void SoundSystem::FadeOutMusic() { scope_.spawn(Fade(_musicSource), "music fade"); }

void SoundSystem::FadeOutMusic(Music music) {
    const MusicElement* e = settings().GetMusicElement(music);
    if (!e || !engine_) return;
    auto clip = engine_->clip(e->musicClip);
    // The output is found by the clip it holds. The test for a null clip keeps a failed load from
    // matching an output without a clip, and only the first match is faded.
    for (auto& o : _musicOutputs)
        if (clip && o.clip() == clip) {
            scope_.spawn(Fade(o), "music fade");
            return;
        }
}

void SoundSystem::StopMusic(engine::audio::Source& output) {
    if (output.valid()) output.stop();
}

void SingleAudioListenerUpdater::OnSceneChanged() {
    camera_ = nullptr;
    // Recorded before update() is called below; otherwise update() would see a stale generation
    // and call back here without end.
    generation_ = engine::scene::Scene::teardown_generation();
    if (auto* scenes = host().scenes())
        for (auto* s : scenes->scenes())
            if (!s->persistent()) {
                camera_ = &s->camera;
                break;
            }
    if (!camera_) {
        object().position = {0, 0, 0};
        object().rotation = {0, 0, 0};
    }
    update();
}

void SingleAudioListenerUpdater::construct(engine::di::Container& c) {
    // An engine bound in the container wins over the SoundSystem's. If neither resolves, an engine
    // given through SetEngine is left in place.
    if (auto* e = c.try_resolve<engine::audio::Engine>()) engine_ = e;
    else if (auto* s = c.try_resolve<SoundSystem>()) engine_ = s->AudioEngine();
}

void SingleAudioListenerUpdater::update() {
    // A scene went away: its camera may be gone with it.
    if (generation_ != engine::scene::Scene::teardown_generation()) OnSceneChanged();
    // Only x and y follow the camera; the listener keeps its own z.
    if (camera_) object().position = {camera_->position.x, camera_->position.y, object().position.z};
    if (engine_) engine_->set_listener(object().world_position());
}

void SingleAudioListenerUpdater::on_destroy() {
    if (engine_) engine_->clear_listener();
}

}  // namespace velmora
