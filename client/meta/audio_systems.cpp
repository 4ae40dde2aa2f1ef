/*
 * Runs the volume fades between two audio sources and saves the audio toggles, with marker
 * components carrying each request from a click handler to a running system. A fade begins when a
 * starter calls StartDamping, which writes the time and direction into AudioDampingComponent and
 * leaves IsDampingMarker on the entity. AudioDampingSystem then moves both volumes a step per run
 * until the time is used up and removes the marker. Saving follows the same pattern: the click
 * marks the settings entities, and AudioSettingsSystem writes the toggles and unmarks them.
 */
#include "client/meta/audio_systems.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include "engine/async/scheduler.hpp"
#include "engine/platform/preferences.hpp"
#include "engine/scene/object.hpp"

namespace kivo::meta {

using engine::ecs::Entity;
using engine::ecs::Exclude;
using engine::ecs::Include;
using engine::ecs::Systems;
using engine::ecs::World;

namespace {

// A missing source reads as silent and ignores writes: a scene without one only loses that fade.
float volume_of(const engine::scene::Object* o) { return o && o->audio ? o->audio->volume : 0.0f; }
void set_volume(engine::scene::Object* o, float v) {
    if (o && o->audio) o->audio->volume = v;
}

// A null object or one without a toggle counts as off, so AudioSettingsSystem stores 0 for it.
bool is_on(const engine::scene::Object* o) { return o && o->toggle && o->toggle->is_on; }

// The starters' rule: ask for a fade only when it would change something.
enum class Skip { ToAtFull, FromAtFull, ToSilent };

// PlaceMarker selects the damping entities of one place. Direction 1 leads From to silence and To
// up to ToVolume, while -1 leads To to silence and From back to FromVolume.
template <class PlaceMarker>
void start_place(World& w, int direction, Skip skip) {
    auto& dampings = w.pool<AudioDampingComponent>();
    for (Entity e : w.filter<Include<AudioDampingComponent, PlaceMarker>>()) {
        const AudioDampingComponent& d = dampings.get(e);
        // The comparisons are exact. They can be, because Advance sets a volume that ends close to
        // its target to exactly that target.
        bool nothing_to_do = skip == Skip::ToAtFull     ? volume_of(d.To) == d.ToVolume
                           : skip == Skip::FromAtFull   ? volume_of(d.From) == d.FromVolume
                                                        : volume_of(d.To) == 0.0f;
        if (nothing_to_do) continue;
        // IsDampingMarker is not part of the filter being walked, so starting a fade does not
        // change which entities this loop visits.
        StartDamping(w, e, direction);
    }
}

// A mini-game's start mutes the room music and nothing of the game unmutes it: leaving the
// game's screen gives it back, so the fade back is heard.
template <class PlaceMarker>
void unmute_room(World& w) {
    auto& dampings = w.pool<AudioDampingComponent>();
    for (Entity e : w.filter<Include<AudioDampingComponent, PlaceMarker>>())
        if (engine::scene::Object* from = dampings.get(e).From; from && from->audio) from->audio->mute = false;
}

}  // namespace

// The current volumes stay untouched, so a fade reversed halfway continues from where the sound is
// now instead of jumping.
void StartDamping(World& w, Entity e, int direction, float time) {
    auto& d = w.pool<AudioDampingComponent>().get(e);
    d.Time = time;
    d.Direction = direction;
    auto& running = w.pool<IsDampingMarker>();
    if (!running.has(e)) running.add(e);
}

template <class PlaceMarker>
void DampInto(World& w) {
    start_place<PlaceMarker>(w, 1, Skip::ToAtFull);
}
// The template's body is in this source file, so other files can link only to the places
// instantiated here. A new place marker needs its own line.
template void DampInto<MemoryDampingMarker>(World&);
template void DampInto<TrainingDampingMarker>(World&);
template void DampInto<MedetationDampingMarker>(World&);

// ---------------------------------------------------------------- 1 AudioSettingsInputSystem

void AudioSettingsInputSystem::init(Systems& s) {
    s_ = &s;
    on(engine::ecs::EventKind::Click, "OnUpdateAudioSettings", &AudioSettingsInputSystem::OnClickBuyShop);
}

void AudioSettingsInputSystem::OnClickBuyShop() {
    World& w = s_->world();
    auto& marks = w.pool<AudioUpdateMarker>();
    // Excluding entities already marked keeps repeated clicks before the next save down to one
    // mark.
    for (Entity e : w.filter<Include<AudioSettingsComponent>, Exclude<AudioUpdateMarker>>()) marks.add(e);
}

// ---------------------------------------------------------------- 2 AudioSettingsSystem

void AudioSettingsSystem::run(Systems& s) {
    World& w = s.world();
    auto& pending = w.filter<Include<AudioSettingsComponent, AudioUpdateMarker>>();
    if (pending.empty()) return;
    engine::platform::Preferences* prefs = s.find_shared<engine::platform::Preferences>();
    auto& settings = w.pool<AudioSettingsComponent>();
    auto& marks = w.pool<AudioUpdateMarker>();
    for (Entity e : pending) {
        const AudioSettingsComponent& c = settings.get(e);
        if (prefs) {
            // The keys are the same for each entity, so with several settings entities the last
            // one visited decides what is stored.
            prefs->set_int("SaveAllMusic", is_on(c.AllMusic) ? 1 : 0);
            prefs->set_int("SaveAllSounds", is_on(c.AllSounds) ? 1 : 0);
            prefs->set_int("SaveMemoryMusic", is_on(c.MemoryMusic) ? 1 : 0);
            prefs->set_int("SaveMemorySounds", is_on(c.MemoryAudio) ? 1 : 0);
            prefs->set_int("SaveTrainingSounds", is_on(c.TrainingAudio) ? 1 : 0);
            prefs->set_int("SaveTrainingMusic", is_on(c.TrainingMusic) ? 1 : 0);
            prefs->save();
        } else {
            spdlog::error("AudioSettingsSystem: no preferences to save the audio settings in");
        }
        // The mark goes even when there were no preferences to write to. If it stayed, the error
        // would be logged again on every run.
        marks.del(e);
    }
}

// ---------------------------------------------------------------- 19 AudioInputSystem

void AudioInputSystem::init(Systems& s) {
    s_ = &s;
    using engine::ecs::EventKind;
    on(EventKind::Click, "OnDampingToMedetation", &AudioInputSystem::OnDampingToMedetation);
    on(EventKind::Click, "OnDampingFromMedetation", &AudioInputSystem::OnDampingFromMedetation);
    // FiguresFollowSystem and ProgressReadSystem listen to this event name and the Training one
    // too, so a rename has to reach them as well.
    on(EventKind::Click, "OnDampingFromMemory", &AudioInputSystem::OnDampingFromMemory);
    on(EventKind::Click, "OnDampingFromTraining", &AudioInputSystem::OnDampingFromTraining);
}

void AudioInputSystem::OnDampingToMedetation() { start_place<MedetationDampingMarker>(s_->world(), 1, Skip::ToAtFull); }
void AudioInputSystem::OnDampingFromMedetation() {
    start_place<MedetationDampingMarker>(s_->world(), -1, Skip::FromAtFull);
}
void AudioInputSystem::OnDampingFromMemory() {
    // Unmuting stands apart from the fade's skip rule: the room is unmuted even if To is already
    // silent and no fade starts.
    unmute_room<MemoryDampingMarker>(s_->world());
    start_place<MemoryDampingMarker>(s_->world(), -1, Skip::ToSilent);
}
void AudioInputSystem::OnDampingFromTraining() {
    unmute_room<TrainingDampingMarker>(s_->world());
    start_place<TrainingDampingMarker>(s_->world(), -1, Skip::ToSilent);
}

// ---------------------------------------------------------------- 20 AudioDampingSystem

void AudioDampingSystem::init(Systems&) { last_time_ = engine::async::Scheduler::main().game_time(); }

void AudioDampingSystem::run(Systems& s) {
    const double now = engine::async::Scheduler::main().game_time();
    // Clamping at zero keeps a clock that steps back from running a fade in reverse.
    const float dt = static_cast<float>(std::max(0.0, now - last_time_));
    last_time_ = now;
    Advance(s.world(), dt);
}

void AudioDampingSystem::Advance(World& w, float dt) {
    auto& dampings = w.pool<AudioDampingComponent>();
    auto& running = w.pool<IsDampingMarker>();
    for (Entity e : w.filter<Include<AudioDampingComponent, IsDampingMarker>>()) {
        AudioDampingComponent& d = dampings.get(e);
        // Any direction other than 1 is treated as the way back.
        const float from_target = d.Direction == 1 ? 0.0f : d.FromVolume;
        const float to_target = d.Direction == 1 ? d.ToVolume : 0.0f;
        float from = volume_of(d.From), to = volume_of(d.To);
        // A straight line that reaches the target as the time runs out. A fade asked for with
        // no time left has nothing to spread over: it lands at once.
        if (d.Time > 0) {
            // Dividing by the time left, not the full time, gives even steps. With Time 1, dt 0.25
            // and To going from 0 to 0.8, the first step gives 0.2 and leaves 0.75; the next adds
            // 0.25 * 0.6 / 0.75, again 0.2.
            from += dt * (from_target - from) / d.Time;
            to += dt * (to_target - to) / d.Time;
        } else {
            from = from_target;
            to = to_target;
        }
        // A last frame longer than the time left overshoots; a volume never leaves 0..1.
        from = std::clamp(from, 0.0f, 1.0f);
        to = std::clamp(to, 0.0f, 1.0f);
        d.Time -= dt;
        if (d.Time <= 0) {
            // Rounding can leave a volume slightly off its target, and the starters' equality
            // tests would then ask for a fade that changes nothing.
            if (std::fabs(from - from_target) <= 0.05f) from = from_target;
            if (std::fabs(to - to_target) <= 0.05f) to = to_target;
            // Time ends the fade, not the volumes reached.
            running.del(e);
        }
        set_volume(d.From, from);
        set_volume(d.To, to);
    }
}

}  // namespace kivo::meta
