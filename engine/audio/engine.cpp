/*
 * Keeps the state of all sounds in one shared Core and mixes it into interleaved stereo. Mixer,
 * Source and Engine calls lock the core's mutex and read or change its fields; Core::mix later
 * turns those fields into samples, while the silent backend moves the same positions with
 * Core::advance and produces none. A source names its voice by slot index plus generation, so a
 * handle to a released or reused slot finds nothing instead of another sound. Engine::update
 * returns finished fire-and-forget voices to the free list. The mutex is not recursive: code that
 * holds it may call only the core's non-locking helpers.
 */
#include "engine/audio/engine.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <type_traits>

#include "engine/audio/core.hpp"
#include "engine/audio/synth.hpp"

namespace engine::audio {

// Within the limits 0 dB gives 1 and -20 dB gives 0.1. The negated comparison sends NaN, as well
// as kSilenceDb and anything below it, to an exact 0, so silence is not merely a tiny factor.
float db_to_gain(float db) {
    if (!(db > kSilenceDb)) return 0.f;
    return std::pow(10.f, std::min(db, kMaxDb) / 20.f);
}

// Inverse of db_to_gain within the limits: 0.5 gives about -6 dB. Zero, negative and NaN gains
// return the floor before log10 can see them.
float gain_to_db(float gain) {
    if (!(gain > 0.f)) return kSilenceDb;
    return std::clamp(20.f * std::log10(gain), kSilenceDb, kMaxDb);
}

namespace detail {

// Groups refer to parameters and parents by index, so the order of both lists matters: Music {1,
// 0} follows MusicVolume and sits under Master. Master stays the only root, as add_group demands a
// parent. "Sounds" must exist because alloc_voice stores its index unchecked.
Core::Core(int rate) : out_rate(rate) {
    params = {{"MasterVolume", 0}, {"MusicVolume", 0}, {"SoundsVolume", 0}};
    groups = {{"Master", 0, -1}, {"Music", 1, 0}, {"Sounds", 2, 0}};
}

int Core::find_param(std::string_view name) const {
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].name == name) return int(i);
    return -1;
}

int Core::find_group(std::string_view name) const {
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].name == name) return int(i);
    return -1;
}

// Multiplies the gains from the group up to the root: Sounds at -6 dB under Master at -6 dB gives
// about 0.25. mix gets the same products for all groups in one forward pass.
float Core::group_gain_locked(int g) const {
    float gain = 1.f;
    for (; g >= 0; g = groups[size_t(g)].parent) gain *= db_to_gain(params[size_t(groups[size_t(g)].param)].db);
    return gain;
}

// The pointer leads into `voices`, so use it only while the lock is held and before alloc_voice,
// which may move the vector's contents.
Voice* Core::voice(uint32_t index, uint32_t gen) {
    if (index >= voices.size()) return nullptr;
    Voice& v = voices[index];
    return v.used && v.gen == gen ? &v : nullptr;
}

uint32_t Core::alloc_voice() {
    uint32_t i;
    if (!free_list.empty()) {
        i = free_list.back();
        free_list.pop_back();
    } else {
        i = uint32_t(voices.size());
        voices.emplace_back();
    }
    Voice& v = voices[i];
    // The reset below would wipe the generation, so the next one is worked out first. A slot
    // released with generation 3 returns with 4, and handles that still carry 3 no longer match.
    uint32_t gen = v.gen + 1;
    v = Voice{};
    v.gen = gen;
    v.used = true;
    v.group = find_group("Sounds");
    return i;
}

// Call this only for a slot in use: a second release would put the index on the free list twice,
// and two sounds would then share one voice. The generation stays until reuse, since clearing
// `used` already makes handles stale.
void Core::release_voice(uint32_t index) {
    Voice& v = voices[index];
    v.used = false;
    v.clip.reset();
    v.shots.clear();
    free_list.push_back(index);
}

namespace {

// Linear interpolation; past the end reads the start for loops and silence otherwise.
inline float sample_at(const Clip& c, double pos, bool loop) {
    const size_t n = c.samples.size();
    size_t i = size_t(pos);
    float f = float(pos - double(i));
    float a = i < n ? c.samples[i] : 0.f;
    size_t j = i + 1;
    float b = j < n ? c.samples[j] : (loop && n ? c.samples[0] : 0.f);
    return a + (b - a) * f;
}

// Moves a position by `step` samples; false when a non-looping clip ran out.
inline bool step_pos(double& pos, double step, double len, bool loop) {
    pos += step;
    if (pos < len) return true;
    if (!loop || len <= 0) return false;
    pos = std::fmod(pos, len);
    return true;
}

}  // namespace

// Example with min_distance 1 and the listener at the origin: a source at x 3, z 4 has d 5, att
// 0.2 and pan 0.6, so left is 0.2 * 0.4 = 0.08 and right is 0.2.
void spatial_factors(const Voice& v, const Listener& l, float& left, float& right) {
    left = right = 1.f;
    if (!v.spatial || !l.set) return;
    const float dx = v.x - l.x, dy = v.y - l.y, dz = v.z - l.z;
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // The floor keeps the divisions below off zero when the source sits exactly on the listener.
    const float near_d = std::max(v.min_distance, 1e-3f);
    const float far_d = std::max(v.max_distance, near_d);
    const float att = d <= near_d ? 1.f : near_d / std::min(d, far_d);
    // Dividing by at least near_d lets the balance ease to the centre at close range: with near_d
    // 1, an offset of 0.5 pans by 0.5. Dividing by d alone would flip the sides abruptly as a
    // source passes the listener.
    const float pan = std::clamp(dx / std::max(d, near_d), -1.f, 1.f);  // -1 left .. 1 right
    left = att * std::min(1.f, 1.f - pan);
    right = att * std::min(1.f, 1.f + pan);
}

// `out` must hold 2 * frames floats, and `frames` must be positive because the ramps divide by it;
// render checks that. Voices are added onto the zeroed buffer.
void Core::mix(float* out, int frames) {
    std::memset(out, 0, sizeof(float) * size_t(frames) * 2);
    std::lock_guard lock(m);
    std::vector<float>& gains = gain_scratch;
    gains.resize(groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
        float own = db_to_gain(params[size_t(groups[g].param)].db);
        // The parent's product is already in `gains`, because add_group appends a group only after
        // its parent exists.
        gains[g] = groups[g].parent < 0 ? own : own * gains[size_t(groups[g].parent)];
    }
    for (Voice& v : voices) {
        // A paused voice freezes as a whole: its one-shots stop too, and the ramp state is kept.
        if (!v.used || v.paused) continue;
        const float target = v.mute ? 0.f : v.volume * gains[size_t(v.group)];
        float tl, tr;
        spatial_factors(v, listener, tl, tr);
        const double rate_ratio = 1.0 / out_rate;
        // Ramp gain and balance across the buffer so per-frame changes (fades, moves) don't click.
        const float from = v.last_gain < 0 ? target : v.last_gain;
        const float from_l = v.last_left < 0 ? tl : v.last_left, from_r = v.last_right < 0 ? tr : v.last_right;
        // The increment is added before each frame is written, so the last frame lands on the
        // target. Going from 1 to 0 over 512 frames lowers the gain by 1/512 each time.
        const float dg = (target - from) / float(frames);
        const float dl = (tl - from_l) / float(frames), dr = (tr - from_r) / float(frames);
        if (v.playing && v.clip && !v.clip->samples.empty()) {
            const Clip& c = *v.clip;
            // Clip samples consumed per output frame: a 22050 Hz clip on 44100 Hz output moves by
            // 0.5 at pitch 1 and by 1 at pitch 2.
            const double step = c.sample_rate * rate_ratio * v.pitch;
            const double len = double(c.samples.size());
            float g = from, l = from_l, r = from_r;
            for (int i = 0; i < frames; ++i) {
                g += dg;
                l += dl;
                r += dr;
                float s = sample_at(c, v.pos, v.loop) * g;
                out[2 * i] += s * l;
                out[2 * i + 1] += s * r;
                if (!step_pos(v.pos, step, len, v.loop)) {
                    v.playing = false;
                    v.pos = 0;
                    break;
                }
            }
        }
        // Stored even if no clip played, so the next ramp starts from current values and not from
        // those of an older mix.
        v.last_gain = target;
        v.last_left = tl;
        v.last_right = tr;
        // One-shots sound whether or not the voice's own clip plays. They follow its pitch, volume
        // and mute, but take the target gain and balance at once, without a ramp.
        for (auto it = v.shots.begin(); it != v.shots.end();) {
            // Neither null nor empty, because play_one_shot turns such clips away.
            const Clip& c = *it->clip;
            const double step = c.sample_rate * rate_ratio * v.pitch;
            const double len = double(c.samples.size());
            const float g = target * it->scale;
            bool alive = true;
            for (int i = 0; i < frames && alive; ++i) {
                float s = sample_at(c, it->pos, false) * g;
                out[2 * i] += s * tl;
                out[2 * i + 1] += s * tr;
                alive = step_pos(it->pos, step, len, false);
            }
            // erase returns the following element, so the iterator moves on only when the shot is
            // kept.
            it = alive ? it + 1 : v.shots.erase(it);
        }
    }
}

// Moves positions as mix would, but by elapsed time: 0.5 s of a 22050 Hz clip at pitch 1 is 11025
// samples. The negated test also turns NaN away.
void Core::advance(double seconds) {
    if (!(seconds > 0)) return;
    std::lock_guard lock(m);
    for (Voice& v : voices) {
        if (!v.used || v.paused) continue;
        if (v.playing && v.clip && !v.clip->samples.empty()) {
            const double len = double(v.clip->samples.size());
            if (!step_pos(v.pos, seconds * v.clip->sample_rate * v.pitch, len, v.loop)) {
                v.playing = false;
                v.pos = 0;
            }
        } else if (v.playing) {
            v.playing = false;  // no clip, or an empty one: nothing to play
        }
        for (auto it = v.shots.begin(); it != v.shots.end();) {
            bool alive = step_pos(it->pos, seconds * it->clip->sample_rate * v.pitch, double(it->clip->samples.size()), false);
            it = alive ? it + 1 : v.shots.erase(it);
        }
    }
}

// Voices started by Engine::play have no handle, so this is the only place that frees them. Voices
// of a Source are left alone even when silent. Releasing inside the loop is fine because slots are
// marked free and not removed.
void Core::collect_transients() {
    std::lock_guard lock(m);
    for (uint32_t i = 0; i < voices.size(); ++i) {
        Voice& v = voices[i];
        if (v.used && v.transient && !v.playing && v.shots.empty()) release_voice(i);
    }
}

}  // namespace detail

// ---- Mixer ------------------------------------------------------------------

bool Mixer::add_group(std::string_view name, std::string_view param, std::string_view parent) {
    std::lock_guard lock(core_->m);
    if (name.empty() || param.empty()) {
        spdlog::error("audio: a mixer group needs a name and a parameter");
        return false;
    }
    if (core_->find_group(name) >= 0) {
        spdlog::error("audio: mixer group '{}' already exists", name);
        return false;
    }
    // An unknown parent is refused, so each chain ends at Master and cannot form a cycle.
    int p = core_->find_group(parent);
    if (p < 0) {
        spdlog::error("audio: mixer group '{}' has unknown parent '{}'", name, parent);
        return false;
    }
    int pi = core_->find_param(param);
    // Naming an existing parameter shares it, and both groups then move together. A new one is
    // created only after the other checks pass, so a refused group leaves nothing behind.
    if (pi < 0) {
        pi = int(core_->params.size());
        core_->params.push_back({std::string(param), 0.f});
    }
    core_->groups.push_back({std::string(name), pi, p});
    return true;
}

bool Mixer::has_group(std::string_view name) const {
    std::lock_guard lock(core_->m);
    return core_->find_group(name) >= 0;
}

std::vector<std::string> Mixer::groups() const {
    std::lock_guard lock(core_->m);
    std::vector<std::string> r;
    for (const auto& g : core_->groups) r.push_back(g.name);
    return r;
}

bool Mixer::set_float(std::string_view param, float db) {
    std::lock_guard lock(core_->m);
    int i = core_->find_param(param);
    if (i < 0) {
        spdlog::warn("audio: no mixer parameter '{}'", param);
        return false;
    }
    // std::clamp would let NaN through, as its comparisons are false for it. Infinities are fine
    // and end at the limits.
    if (std::isnan(db)) {
        spdlog::warn("audio: mixer parameter '{}' set to NaN, ignored", param);
        return false;
    }
    core_->params[size_t(i)].db = std::clamp(db, kSilenceDb, kMaxDb);
    return true;
}

std::optional<float> Mixer::get_float(std::string_view param) const {
    std::lock_guard lock(core_->m);
    int i = core_->find_param(param);
    if (i < 0) return std::nullopt;
    return core_->params[size_t(i)].db;
}

std::vector<std::string> Mixer::parameters() const {
    std::lock_guard lock(core_->m);
    std::vector<std::string> r;
    for (const auto& p : core_->params) r.push_back(p.name);
    return r;
}

// An unknown group reads as 0, the same as a silent one.
float Mixer::group_gain(std::string_view group) const {
    std::lock_guard lock(core_->m);
    int g = core_->find_group(group);
    return g < 0 ? 0.f : core_->group_gain_locked(g);
}

// ---- Source -----------------------------------------------------------------

struct Source::Ref {
    // Shared ownership keeps the mutex and the voices alive for a source that outlives its Engine.
    std::shared_ptr<detail::Core> core;
    uint32_t index, gen;
    // Takes the lock, so the last owner must not go away while the same thread holds it. The guard
    // ends with this body, before the `core` member is released.
    ~Ref() {
        std::lock_guard lock(core->m);
        if (core->voice(index, gen)) core->release_voice(index);
    }
    template <class F, class R = std::invoke_result_t<F&, detail::Voice&>>
    R with(F&& f, R fallback = {}) const {
        std::lock_guard lock(core->m);
        detail::Voice* v = core->voice(index, gen);
        return v ? f(*v) : fallback;
    }
};

// Runs a setter body with the lock held and `v` pointing to the voice; without a live voice the
// setter does nothing. A `return` in the body leaves the whole setter and unlocks. Commas in the
// body must sit inside parentheses, or the preprocessor sees a second argument.
#define KIVO_VOICE_DO(body)                                  \
    do {                                                     \
        if (!ref_) return;                                   \
        std::lock_guard lock(ref_->core->m);                 \
        detail::Voice* v = ref_->core->voice(ref_->index, ref_->gen); \
        if (!v) return;                                      \
        body;                                                \
    } while (0)

// Stops and rewinds the main clip, so play has to follow. One-shots already running carry on.
void Source::set_clip(ClipPtr clip) {
    KIVO_VOICE_DO({
        v->clip = std::move(clip);
        v->playing = v->paused = false;
        v->pos = 0;
    });
}

ClipPtr Source::clip() const {
    return ref_ ? ref_->with([](detail::Voice& v) { return v.clip; }) : nullptr;
}

// A playing source restarts from 0, a paused one resumes where it stood, and a stopped one starts
// at its stored position, so set_time before play takes effect. Resetting last_gain makes the
// first mix start at the target volume without a ramp.
void Source::play() {
    KIVO_VOICE_DO({
        if (!v->clip || v->clip->samples.empty()) return;
        if (v->playing && !v->paused) v->pos = 0;
        v->playing = true;
        v->paused = false;
        v->last_gain = -1;
    });
}

void Source::stop() {
    KIVO_VOICE_DO({
        v->playing = v->paused = false;
        v->pos = 0;
        v->shots.clear();
    });
}

// Has an effect only while the main clip plays, so a source that runs nothing but one-shots cannot
// be paused.
void Source::pause() {
    KIVO_VOICE_DO({
        if (v->playing) v->paused = true;
    });
}

void Source::unpause() { KIVO_VOICE_DO(v->paused = false); }

// Looks at the main clip only; running one-shots do not count.
bool Source::is_playing() const {
    return ref_ && ref_->with([](detail::Voice& v) { return v.playing && !v.paused; });
}

bool Source::is_paused() const {
    return ref_ && ref_->with([](detail::Voice& v) { return v.paused; });
}

void Source::play_one_shot(ClipPtr clip, float volume_scale) {
    if (!clip || clip->samples.empty()) return;
    KIVO_VOICE_DO(v->shots.push_back({std::move(clip), 0.0, std::clamp(volume_scale, 0.f, 1.f)}));
}

void Source::set_loop(bool loop) { KIVO_VOICE_DO(v->loop = loop); }
bool Source::loop() const {
    return ref_ && ref_->with([](detail::Voice& v) { return v.loop; });
}

void Source::set_volume(float volume) {
    if (std::isnan(volume)) return;
    KIVO_VOICE_DO(v->volume = std::clamp(volume, 0.f, 1.f));
}
float Source::volume() const {
    return ref_ ? ref_->with([](detail::Voice& v) { return v.volume; }, 1.f) : 1.f;
}

// The lower limit keeps the pitch positive, so positions only move forward, as sample_at and
// step_pos need.
void Source::set_pitch(float pitch) {
    if (std::isnan(pitch)) return;
    KIVO_VOICE_DO(v->pitch = std::clamp(pitch, 1.f / 16, 16.f));
}
float Source::pitch() const {
    return ref_ ? ref_->with([](detail::Voice& v) { return v.pitch; }, 1.f) : 1.f;
}

void Source::set_mute(bool mute) { KIVO_VOICE_DO(v->mute = mute); }
bool Source::mute() const {
    return ref_ && ref_->with([](detail::Voice& v) { return v.mute; });
}

// True only if both the group and the voice exist; an unknown name keeps the current group.
bool Source::set_group(std::string_view group) {
    if (!ref_) return false;
    std::lock_guard lock(ref_->core->m);
    detail::Voice* v = ref_->core->voice(ref_->index, ref_->gen);
    int g = ref_->core->find_group(group);
    if (g < 0) {
        spdlog::warn("audio: no mixer group '{}'", group);
        return false;
    }
    if (v) v->group = g;
    return v != nullptr;
}

std::string Source::group() const {
    if (!ref_) return {};
    std::lock_guard lock(ref_->core->m);
    detail::Voice* v = ref_->core->voice(ref_->index, ref_->gen);
    return v ? ref_->core->groups[size_t(v->group)].name : std::string{};
}

double Source::time() const {
    return ref_ ? ref_->with([](detail::Voice& v) { return v.clip ? v.pos / v.clip->sample_rate : 0.0; }) : 0.0;
}

// A time past the end is held at the clip's length, where the next step ends a plain clip or wraps
// a loop. With 0.0 as its first argument std::max turns NaN into 0 as well.
void Source::set_time(double seconds) {
    KIVO_VOICE_DO({
        if (!v->clip) return;
        double p = std::max(0.0, seconds) * v->clip->sample_rate;
        v->pos = std::min(p, double(v->clip->samples.size()));
    });
}

// Forgetting the last balance makes the switch take effect at once instead of ramping from the old
// mode.
void Source::set_spatial(bool world) {
    KIVO_VOICE_DO({
        v->spatial = world;
        v->last_left = v->last_right = -1;
    });
}
bool Source::spatial() const {
    return ref_ && ref_->with([](detail::Voice& v) { return v.spatial; });
}

void Source::set_position(Vec3 p) {
    if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z)) return;
    KIVO_VOICE_DO({
        v->x = p.x;
        v->y = p.y;
        v->z = p.z;
    });
}
Vec3 Source::position() const {
    return ref_ ? ref_->with([](detail::Voice& v) { return Vec3{v.x, v.y, v.z}; }) : Vec3{};
}

void Source::set_distance_range(float min_distance, float max_distance) {
    // Written as negated conditions so that NaN fails them too.
    if (!(min_distance > 0) || !(max_distance >= min_distance)) {
        spdlog::warn("audio: distance range {}..{} ignored: it needs 0 < min <= max", min_distance, max_distance);
        return;
    }
    KIVO_VOICE_DO({
        v->min_distance = min_distance;
        v->max_distance = max_distance;
    });
}
float Source::min_distance() const {
    return ref_ ? ref_->with([](detail::Voice& v) { return v.min_distance; }, 1.f) : 1.f;
}
float Source::max_distance() const {
    return ref_ ? ref_->with([](detail::Voice& v) { return v.max_distance; }, 50.f) : 50.f;
}

void Source::copy_settings_from(const Source& other) {
    if (!ref_ || !other.ref_ || ref_ == other.ref_) return;
    std::lock_guard lock(ref_->core->m);
    // Only sources of the same core can be copied: a group index means nothing in another core,
    // and its voices are guarded by another mutex. The clip, the position, the play state and the
    // one-shots are not copied.
    detail::Voice* from = other.ref_->core == ref_->core ? ref_->core->voice(other.ref_->index, other.ref_->gen) : nullptr;
    detail::Voice* v = ref_->core->voice(ref_->index, ref_->gen);
    if (!from || !v) return;
    v->volume = from->volume;
    v->pitch = from->pitch;
    v->mute = from->mute;
    v->loop = from->loop;
    v->group = from->group;
    v->spatial = from->spatial;
    v->x = from->x;
    v->y = from->y;
    v->z = from->z;
    v->min_distance = from->min_distance;
    v->max_distance = from->max_distance;
    v->last_left = v->last_right = -1;
}

// Volume times the group chain; distance and balance are left out.
float Source::effective_gain() const {
    if (!ref_) return 0.f;
    std::lock_guard lock(ref_->core->m);
    detail::Voice* v = ref_->core->voice(ref_->index, ref_->gen);
    if (!v || v->mute) return 0.f;
    return v->volume * ref_->core->group_gain_locked(v->group);
}

#undef KIVO_VOICE_DO

// ---- Engine -----------------------------------------------------------------

Engine::Engine(int output_rate)
    : core_(std::make_shared<detail::Core>(output_rate)), mixer_(core_) {}

Engine::~Engine() = default;

int Engine::output_rate() const { return core_->out_rate; }

ClipPtr Engine::clip(std::string_view name) {
    {
        std::lock_guard lock(core_->m);
        auto it = core_->clips.find(name);
        if (it != core_->clips.end()) return it->second;
    }
    // Rendered outside the lock so the audio thread never waits on synthesis.
    ClipPtr c = synthesize(name);
    std::lock_guard lock(core_->m);
    if (!c) {
        // A missing name is logged once per process, though each request tries synthesis again.
        static std::set<std::string, std::less<>> warned;
        if (warned.insert(std::string(name)).second) spdlog::warn("audio: no clip named '{}'", name);
        return nullptr;
    }
    // If another thread stored the name during synthesis, emplace keeps that entry and this copy
    // is dropped, so callers share one clip.
    return core_->clips.emplace(std::string(name), std::move(c)).first->second;
}

void Engine::warm_up() {
    // The thread stays joinable after it has finished, so a repeated call does nothing.
    if (warm_.joinable()) return;
    warm_ = std::jthread([core = core_](std::stop_token stop) {
        for (std::string_view name : synth_clip_names()) {
            if (stop.stop_requested()) return;
            {
                // The lock covers only the lookup and, later, the insertion, so mixing is not held
                // up while a clip renders.
                std::lock_guard lock(core->m);
                if (core->clips.count(name)) continue;
            }
            ClipPtr c = synthesize(name);
            std::lock_guard lock(core->m);
            core->clips.emplace(std::string(name), std::move(c));
        }
    });
}

void Engine::add_clip(ClipPtr clip) {
    if (!clip || clip->name.empty()) {
        spdlog::error("audio: a clip needs a name");
        return;
    }
    if (clip->sample_rate <= 0) {
        spdlog::error("audio: clip '{}' has no sample rate", clip->name);
        return;
    }
    std::lock_guard lock(core_->m);
    // Replaces a clip of the same name; voices that hold the old one keep it through their
    // shared_ptr. The std::move only casts, so clip->name is still readable while the entry is
    // looked up.
    core_->clips[clip->name] = std::move(clip);
}

Source Engine::create_source(std::string_view group) {
    std::lock_guard lock(core_->m);
    auto ref = std::make_shared<Source::Ref>();
    ref->core = core_;
    ref->index = core_->alloc_voice();
    ref->gen = core_->voices[ref->index].gen;
    int g = core_->find_group(group);
    // alloc_voice has already chosen "Sounds", so an unknown group needs only a warning here,
    // whereas Engine::play refuses it.
    if (g < 0) spdlog::warn("audio: no mixer group '{}', source goes to 'Sounds'", group);
    else core_->voices[ref->index].group = g;
    return Source(std::move(ref));
}

bool Engine::play(std::string_view clip_name, std::string_view group, float volume) {
    // Must come before the lock below, because clip() takes the same mutex.
    ClipPtr c = clip(clip_name);
    if (!c || c->samples.empty()) return false;
    std::lock_guard lock(core_->m);
    // Checked before a voice is allocated, so a failed call uses up no slot.
    int g = core_->find_group(group);
    if (g < 0) {
        spdlog::warn("audio: no mixer group '{}'", group);
        return false;
    }
    uint32_t i = core_->alloc_voice();
    detail::Voice& v = core_->voices[i];
    v.transient = true;
    v.group = g;
    v.clip = std::move(c);
    v.volume = std::isnan(volume) ? 1.f : std::clamp(volume, 0.f, 1.f);
    v.playing = true;
    return true;
}

void Engine::set_listener(Vec3 p) {
    // NaN would spread through the distance into both channels of world voices, so the previous
    // place is kept.
    if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z)) return;
    std::lock_guard lock(core_->m);
    core_->listener = {true, p.x, p.y, p.z};
}

// Without a listener world voices play unattenuated and centred.
void Engine::clear_listener() {
    std::lock_guard lock(core_->m);
    core_->listener = {};
}

std::optional<Vec3> Engine::listener() const {
    std::lock_guard lock(core_->m);
    if (!core_->listener.set) return std::nullopt;
    return Vec3{core_->listener.x, core_->listener.y, core_->listener.z};
}

void Engine::update(double) { core_->collect_transients(); }

void Engine::render(float* out, int frames) {
    // With no frames the buffer stays untouched, and mix is spared a division by zero.
    if (frames > 0) core_->mix(out, frames);
}

// ---- silent backend -----------------------------------------------------------

namespace {
// Lets playback run its course with no audio device: the time given to update moves the positions.
// Calling render as well would move them a second time.
class SilentEngine final : public Engine {
public:
    explicit SilentEngine(int rate) : Engine(rate) {}
    std::string_view backend_name() const override { return "silent"; }
    void update(double dt) override {
        // Advancing first lets a sound that ends in this step be reclaimed by the same update.
        core_->advance(dt);
        Engine::update(dt);
    }
};
}  // namespace

std::unique_ptr<Engine> make_silent_engine(int output_rate) {
    // The rate must be positive because mix divides by it, hence the fallback.
    return std::make_unique<SilentEngine>(output_rate > 0 ? output_rate : 44100);
}

std::unique_ptr<Engine> make_engine(bool headless) {
    if (headless) return make_silent_engine();
    return make_sdl_engine();
}

}  // namespace engine::audio
