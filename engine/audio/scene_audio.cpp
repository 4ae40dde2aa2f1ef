#include "engine/audio/scene_audio.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>

#include "engine/audio/engine.hpp"
#include "engine/audio/synth.hpp"
#include "engine/scene/scene.hpp"

namespace engine::audio {

struct SceneAudio::Link {
    Engine* engine;            // null once the SceneAudio is gone: hooks left behind go quiet
    std::size_t sources = 0;   // live Bound states
};

struct SceneAudio::Bound {
    std::shared_ptr<Link> link;
    const scene::AudioSource* owner;
    Source source;
    // What was last applied to the source, so only changes reach the engine.
    std::string clip, group;
    float volume = 1, pitch = 1;
    bool loop = false, mute = false, spatial = false;
    float min_distance = 1, max_distance = 50;
    bool active = false;  // the object was active in hierarchy at the last sync

    Bound(std::shared_ptr<Link> l, const scene::AudioSource* o, Source s, std::string g)
        : link(std::move(l)), owner(o), source(std::move(s)), group(std::move(g)) {
        ++link->sources;
    }
    ~Bound() { --link->sources; }
};

namespace {

bool is_builtin(std::string_view name) {
    const auto names = synth_clip_names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool play_on(Engine* engine, std::string_view clip) {
    if (!engine) return false;
    if (clip.empty()) return false;
    return engine->play(SceneAudio::clip_name(clip), "Sounds");
}

// A named type so detach() can tell its own hook from one the game set.
struct SoundHook {
    std::shared_ptr<SceneAudio::Link> link;
    void operator()(std::string_view clip) const { play_on(link->engine, clip); }
};

}  // namespace

std::string SceneAudio::clip_name(std::string_view authored) {
    if (is_builtin(authored)) return std::string(authored);
    std::string snake;
    snake.reserve(authored.size() + 4);
    for (std::size_t i = 0; i < authored.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(authored[i]);
        if (std::isupper(c)) {
            const unsigned char prev = i ? static_cast<unsigned char>(authored[i - 1]) : 0;
            if (i && (std::islower(prev) || std::isdigit(prev))) snake += '_';
            snake += char(std::tolower(c));
        } else {
            snake += char(c);
        }
    }
    return snake != authored && is_builtin(snake) ? snake : std::string(authored);
}

SceneAudio::SceneAudio(Engine& engine) : engine_(engine), link_(std::make_shared<Link>(Link{&engine})) {}

SceneAudio::~SceneAudio() {
    while (!scenes_.empty()) detach(*scenes_.back());
    link_->engine = nullptr;
}

void SceneAudio::attach(scene::Scene& scene) {
    if (attached(scene)) return;
    scenes_.push_back(&scene);
    scene.sound_hook = SoundHook{link_};
    for (auto& [group, parent] : scene.audio_groups)
        if (!engine_.mixer().has_group(group)) engine_.mixer().add_group(group, group + "Volume", parent);
    for (auto& root : scene.roots()) sync(*root, true);
    spdlog::debug("audio: scene \"{}\" attached", scene.name());
}

void SceneAudio::detach(scene::Scene& scene) {
    auto it = std::find(scenes_.begin(), scenes_.end(), &scene);
    if (it == scenes_.end()) return;
    scenes_.erase(it);
    if (scene.sound_hook.target<SoundHook>()) scene.sound_hook = nullptr;
    for (auto& root : scene.roots()) release(*root);
    switches_.clear();  // the scenes left are applied afresh at the next update
    spdlog::debug("audio: scene \"{}\" detached, {} scene sources left", scene.name(), link_->sources);
}

bool SceneAudio::attached(const scene::Scene& scene) const {
    return std::find(scenes_.begin(), scenes_.end(), &scene) != scenes_.end();
}

void SceneAudio::release(scene::Object& o) {
    if (o.audio) {
        if (o.audio->backend) static_cast<Bound*>(o.audio->backend.get())->source.stop();
        o.audio->backend.reset();
        o.audio->playing = false;
    }
    for (auto& c : o.children()) release(*c);
}

void SceneAudio::update(double dt) {
    for (scene::Scene* s : scenes_)
        for (auto& root : s->roots()) sync(*root, true);
    engine_.update(dt);
}

// The active flag is passed down so each object costs one step, not a walk to the root.
void SceneAudio::sync(scene::Object& o, bool parent_active) {
    const bool active = parent_active && o.active_self() && !o.destroyed();
    if (o.toggle && !o.toggle->mixer_volume.empty()) sync_switch(o);
    if (o.audio) sync_source(o, *o.audio, active);
    for (auto& c : o.children()) sync(*c, active);
}

// A switch counts whether or not its panel is open: the settings hold while hidden.
void SceneAudio::sync_switch(const scene::Object& o) {
    const bool on = o.toggle->is_on;
    auto [it, fresh] = switches_.try_emplace(&o, on);
    if (!fresh && it->second == on) return;
    it->second = on;
    engine_.mixer().set_float(o.toggle->mixer_volume, on ? 0.f : kSilenceDb);
}

void SceneAudio::sync_source(const scene::Object& o, scene::AudioSource& a, bool active) {
    auto* b = static_cast<Bound*>(a.backend.get());
    if (b && (b->link != link_ || b->owner != &a)) {
        // State left by another SceneAudio (another engine), or copied along with the component
        // from another object: this source gets a voice of its own.
        a.backend.reset();
        b = nullptr;
    }
    if (!b) {
        if (!active) {
            // No voice for objects never seen active; play_on_awake starts them on activation.
            a.play_requested = a.stop_requested = a.playing = false;
            return;
        }
        auto fresh = std::make_shared<Bound>(link_, &a, engine_.create_source(a.group), a.group);
        b = fresh.get();
        a.backend = std::move(fresh);
    }
    Source& src = b->source;

    if (a.clip != b->clip) {
        b->clip = a.clip;
        src.set_clip(a.clip.empty() ? nullptr : engine_.clip(clip_name(a.clip)));
    }
    if (a.group != b->group) {
        b->group = a.group;  // kept even if unknown, so the warning comes once per change
        src.set_group(a.group);
    }
    if (a.volume != b->volume) {
        b->volume = a.volume;
        src.set_volume(a.volume);
    }
    if (a.pitch != b->pitch) {
        b->pitch = a.pitch;
        src.set_pitch(a.pitch);
    }
    if (a.loop != b->loop) {
        b->loop = a.loop;
        src.set_loop(a.loop);
    }
    if (a.mute != b->mute) {
        b->mute = a.mute;
        src.set_mute(a.mute);
    }
    if (a.spatial != b->spatial) {
        b->spatial = a.spatial;
        src.set_spatial(a.spatial);
    }
    if (a.spatial) {
        if (a.min_distance != b->min_distance || a.max_distance != b->max_distance) {
            b->min_distance = a.min_distance;
            b->max_distance = a.max_distance;
            src.set_distance_range(a.min_distance, a.max_distance);
        }
        src.set_position(o.world_position());  // objects move every frame; one cheap write
    }

    const bool woke = active && !b->active && a.play_on_awake;
    if (a.stop_requested) {
        a.stop_requested = false;
        src.stop();
    }
    if (a.play_requested || woke) {
        a.play_requested = false;
        if (active) src.play();
        else spdlog::debug("audio: \"{}\" not played: its object is inactive", a.clip);
    }
    if (!active && b->active) src.stop();
    b->active = active;
    a.playing = active && src.is_playing();
}

bool SceneAudio::play_sound(std::string_view clip) { return play_on(&engine_, clip); }

std::size_t SceneAudio::source_count() const { return link_->sources; }

}  // namespace engine::audio
