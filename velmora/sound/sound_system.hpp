#pragma once
// The framework's audio service: effects by Sound name, queued and spaced (requests that waited
// too long are dropped), a combo effect at a pitch raised by semitones (the engine resamples),
// music by Music name with a fade of the old track, two layered tracks, pause and stop, and the
// two switches "MusicOn" / "SoundOn" kept in the preferences and applied as the mixer's exposed
// parameters "VolumeMusic" / "VolumeFX".
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "engine/async/scope.hpp"
#include "engine/audio/engine.hpp"
#include "engine/behaviour/behaviour.hpp"
#include "engine/di/container.hpp"
#include "velmora/enums/enums.hpp"
#include "velmora/settings/settings_asset.hpp"

namespace engine::scene {
struct Camera;
}

namespace velmora {

struct SoundElement {
    std::string name;
    std::vector<std::string> clips;  // engine clip names; one is picked at random per play
    float volume = 1;
    NLOHMANN_DEFINE_TYPE_INTRUSIVE_WITH_DEFAULT(SoundElement, name, clips, volume)
};
struct MusicElement {
    std::string name;
    std::string musicClip;
    NLOHMANN_DEFINE_TYPE_INTRUSIVE_WITH_DEFAULT(MusicElement, name, musicClip)
};

struct SoundSettings : VelmoraSystemSettings<SoundSettings> {
    static constexpr const char* kClassName = "SoundSettings";
    float minFXLatency = 0.1f;
    float maxFXLatency = 0.5f;
    float musicFadeOutLength = 1.5f;
    float minFadeVolumeMultiplier = 0.2f;
    std::vector<SoundElement> sounds;
    std::vector<MusicElement> music;

    bool ValidateAll() const override {
        return valueChanged && ValidateStringsSounds() && ValidateDuplicateSounds() && ValidateStringsMusic() &&
               ValidateDuplicateMusic();
    }
    bool ValidateStringsSounds() const { return ValidateStringsBase(sounds, [](auto& e) -> const std::string& { return e.name; }); }
    bool ValidateDuplicateSounds() const { return ValidateDuplicateBase(sounds, [](auto& e) -> const std::string& { return e.name; }); }
    bool ValidateStringsMusic() const { return ValidateStringsBase(music, [](auto& e) -> const std::string& { return e.name; }); }
    bool ValidateDuplicateMusic() const { return ValidateDuplicateBase(music, [](auto& e) -> const std::string& { return e.name; }); }

    // First element whose name hashes to the value; none (logged) otherwise.
    const SoundElement* GetSoundElement(Sound s) const;
    const MusicElement* GetMusicElement(Music m) const;
    NLOHMANN_DEFINE_TYPE_INTRUSIVE_WITH_DEFAULT(SoundSettings, minFXLatency, maxFXLatency, musicFadeOutLength,
                                                minFadeVolumeMultiplier, sounds, music)
};

// The mixer's exposed parameters in decibels: value 1 is 0 dB, 0 is −80 dB.
struct AudioExtensions {
    static void SetVolume(engine::audio::Mixer& mixer, std::string_view exposedName, float value);
    static float GetVolume(const engine::audio::Mixer& mixer, std::string_view exposedName);
};

// The three outputs: effects and combo effects route to a group under the engine's "Sounds"
// whose parameter is "VolumeFX"; music to one under "Music" whose parameter is "VolumeMusic".
struct AudioSources {
    engine::audio::Engine* engine = nullptr;
    engine::audio::Source fxSource, comboSource, musicSource;
    static AudioSources Create(engine::audio::Engine& engine);
};

struct SoundWithTime {
    Sound sound{};
    float time = 0;         // unscaled clock when requested
    bool unscaled = false;  // never dropped for age
    SoundWithTime() = default;
    SoundWithTime(Sound s, float t) : sound(s), time(t) {}
    explicit SoundWithTime(Sound s) : sound(s), unscaled(true) {}
};

class SoundSystem : public engine::di::Initializable {
public:
    // The engine its outputs play on (none without one).
    engine::audio::Engine* AudioEngine() const { return engine_; }
    explicit SoundSystem(AudioSources sources);

    void Initialize();
    void initialize() override { Initialize(); }

    bool SoundOn() const { return soundOn; }
    void SoundOn(bool on);
    bool MusicOn() const { return musicOn; }
    void MusicOn(bool on);

    void PlaySound(Sound sound);
    void PlaySoundUnscaled(Sound sound);
    void PlayComboSequenceSound(Sound type, int semitoneCount);
    void PlayMusic(Music music, bool loop);
    void PlayMusic(Music music, Music anotherMusic, bool loop, bool fadePrevious);
    void FadeOutMusic();
    void FadeOutMusic(Music music);
    void StopMusic() { StopMusic(_musicSource); }
    void StopMusic(engine::audio::Source& output);
    void PauseMusic() { _musicSource.pause(); }
    void UnPauseMusic() { _musicSource.unpause(); }
    // Every output on the music object: the music output first, then any layered one.
    std::vector<engine::audio::Source>& GetAllAudioSources() { return _musicOutputs; }

    Music PlayingMusic() const { return playingMusic; }
    bool IsFading() const { return isFade; }
    std::size_t QueueSize() const { return soundsQueue.size(); }
    engine::audio::Source& FxSource() { return _fxSource; }
    engine::audio::Source& ComboSource() { return _comboSequenceFxSource; }
    engine::audio::Source& MusicSource() { return _musicSource; }
    // Effects actually started (after the queue's checks), for diagnostics and tests.
    std::uint64_t EffectsPlayed() const { return played_; }

    static constexpr double kFadeDelay = 0.04;  // between two fade steps, real time
    static constexpr double kSemitone = 1.05946;

private:
    const SoundSettings& settings() const;
    engine::audio::Mixer* mixer() const { return engine_ ? &engine_->mixer() : nullptr; }
    bool play_element(Sound s, engine::audio::Source& output);
    engine::async::Task<void> EffectPlayer();
    engine::async::Task<void> Fade(engine::audio::Source output);
    engine::async::Task<void> SwitchMusic(Music music, bool loop);
    engine::async::Task<void> SwitchLayered(Music music, Music another, bool loop, bool fadePrevious);
    static double now();

    engine::audio::Engine* engine_;
    std::deque<SoundWithTime> soundsQueue;
    engine::audio::Source _fxSource, _comboSequenceFxSource, _musicSource;
    std::vector<engine::audio::Source> _musicOutputs;
    bool soundOn = false, musicOn = false;
    SoundWithTime workingSound;
    float timer = 0;
    Music playingMusic{};
    bool isFade = false;
    double lastFrame_ = 0.0;  // the last frame's unscaled duration, measured by the effect player
    std::uint64_t played_ = 0;
    std::mt19937 rng_{std::random_device{}()};
    engine::async::Scope scope_;  // the effect player, fades and switches die with the service
};

// Keeps its object (the listener) on the main camera: the first loaded scene's camera.
// Keeps the audio listener on the main camera: its object follows the camera, and the audio
// engine hears world sources from the object's position. The engine comes from the container
// (an engine::audio::Engine bound there, else the SoundSystem's) or SetEngine.
class SingleAudioListenerUpdater : public engine::behaviour::Behaviour, public engine::di::Injectable {
public:
    void OnSceneChanged();
    void construct(engine::di::Container& c) override;
    void SetEngine(engine::audio::Engine* engine) { engine_ = engine; }

protected:
    void awake() override { OnSceneChanged(); }
    void update() override;
    void on_destroy() override;

private:
    const engine::scene::Camera* camera_ = nullptr;
    std::uint64_t generation_ = 0;
    engine::audio::Engine* engine_ = nullptr;
};

}  // namespace velmora
