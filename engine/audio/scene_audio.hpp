#pragma once
// Plays the scenes' AudioSource components on an audio Engine. Each source gets one engine
// Source, kept in AudioSource::backend, so it lives and dies with its object: a destroyed object
// or an unloaded scene takes its voice with it. Navigation sounds go through the scene's sound
// hook as one-shots in the "Sounds" group.
//
// Per frame (after the game's systems, before SceneManager::end_frame):
//     scene_audio.update(dt);   // syncs every attached scene, then ticks the engine
// and around scene lifetimes (SceneManager::on_loaded / on_unloading):
//     scene_audio.attach(scene);  scene_audio.detach(scene);
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace engine::scene {
class Scene;
class Object;
struct AudioSource;
}  // namespace engine::scene

namespace engine::audio {

class Engine;

class SceneAudio {
public:
    explicit SceneAudio(Engine& engine);
    // Detaches every scene still attached (they must still be alive).
    ~SceneAudio();
    SceneAudio(const SceneAudio&) = delete;
    SceneAudio& operator=(const SceneAudio&) = delete;

    // Starts driving the scene: sets its sound hook and starts the play_on_awake sources of its
    // active objects at once. Attaching an attached scene does nothing.
    void attach(scene::Scene& scene);
    // Stops and releases the scene's engine sources and clears its sound hook. Must be called
    // before the scene is destroyed; unknown scenes are ignored.
    void detach(scene::Scene& scene);
    bool attached(const scene::Scene& scene) const;

    // Attach also adds the scene's audioGroups to the mixer; every frame a toggle with a
    // mixerVolume sets that parameter to 0 dB (on) or silence (off) when it changed.
    // Once per frame: for every AudioSource of every attached scene, applies clip, volume, pitch,
    // loop, mute, group and world (spatial, distances, the object's world position) changes, consumes play/stop requests, stops sources whose object went
    // inactive (or was destroyed), writes back `playing`; then advances the engine by dt. This is
    // the frame's Engine::update — don't call that one as well.
    void update(double dt);

    // A one-shot effect by clip name in "Sounds" (what the sound hook does). False if the clip is
    // unknown.
    bool play_sound(std::string_view clip);

    Engine& engine() { return engine_; }
    // Engine sources currently held for scene objects.
    std::size_t source_count() const;

    // The engine clip name for an authored one: the name itself, or its snake-case form when
    // only that names a built-in clip ("CardFlip" → "card_flip").
    static std::string clip_name(std::string_view authored);

    struct Link;   // shared with hooks and per-source state; outlives this object if need be
    struct Bound;  // per-source state kept in AudioSource::backend

private:
    void sync(scene::Object& o, bool parent_active);
    void sync_source(const scene::Object& o, scene::AudioSource& a, bool active);
    void sync_switch(const scene::Object& o);
    static void release(scene::Object& o);

    Engine& engine_;
    std::shared_ptr<Link> link_;
    std::vector<scene::Scene*> scenes_;
    std::unordered_map<const scene::Object*, bool> switches_;  // mixer switches as last applied
};

}  // namespace engine::audio
