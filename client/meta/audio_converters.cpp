/*
 * Turns authored JSON into the components behind the audio settings panel and the music fades.
 * Registration binds converter names to lambdas, and each lambda fills its component key by key
 * through the helpers above it. Absent keys fall back to null or full volume, while a present but
 * unusable value throws an error that names the key.
 */
#include "client/meta/converters.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "client/shared/audio_components.hpp"
#include "engine/ecs/authored.hpp"
#include "engine/ecs/converter.hpp"
#include "engine/scene/object.hpp"

namespace kivo::meta {

namespace {

using engine::ecs::authored::ref;

using nlohmann::json;

// {"ref": "path"}; a missing key leaves null, a reference to an object without the wanted
// part is an authoring error named here.
engine::scene::Object* toggle(const json& v, const char* key, const engine::ecs::RefResolver& r) {
    engine::scene::Object* o = ref(v, key, r);
    if (o && !o->toggle) throw std::runtime_error(std::string("\"") + key + "\" must be a toggle");
    return o;
}

engine::scene::Object* source(const json& v, const char* key, const engine::ecs::RefResolver& r) {
    engine::scene::Object* o = ref(v, key, r);
    if (o && !o->audio) throw std::runtime_error(std::string("\"") + key + "\" must be an audio source");
    return o;
}

float volume(const json& v, const char* key) {
    if (!v.is_object() || !v.contains(key)) return 1.0f;
    // The const operator[] must not be given a missing key, so the contains test has to come
    // first.
    const json& x = v[key];
    // is_number goes first so that a string gets this message rather than the library's type
    // error. NaN would pass both range comparisons, hence isfinite.
    if (!x.is_number() || !std::isfinite(x.get<double>()) || x.get<double>() < 0 || x.get<double>() > 1)
        throw std::runtime_error(std::string("\"") + key + "\" must be a number from 0 to 1");
    return x.get<float>();
}

}  // namespace

void register_audio_converters(engine::ecs::ConverterRegistry& reg) {
    reg.add_component<AudioSettingsComponent>(
        "AudioSettingsConverter", [](AudioSettingsComponent& c, const json& v, const engine::ecs::RefResolver& r) {
            c.AllMusic = toggle(v, "AllMusic", r);
            c.AllSounds = toggle(v, "AllSounds", r);
            c.MemoryMusic = toggle(v, "MemoryMusic", r);
            c.MemoryAudio = toggle(v, "MemoryAudio", r);
            c.TrainingAudio = toggle(v, "TrainingAudio", r);
            c.TrainingMusic = toggle(v, "TrainingMusic", r);
        });
    reg.add_component<AudioDampingComponent>(
        "AudioDampingConverter", [](AudioDampingComponent& c, const json& v, const engine::ecs::RefResolver& r) {
            // Time and Direction are not read from the JSON, so they keep their defaults of 0.
            c.From = source(v, "From", r);
            c.To = source(v, "To", r);
            c.FromVolume = volume(v, "FromVolume");
            c.ToVolume = volume(v, "ToVolume");
        });
    reg.add_marker<MedetationDampingMarker>("MedetationDampingConverter");
    reg.add_marker<MemoryDampingMarker>("MemoryDampingConverter");
    reg.add_marker<TrainingDampingMarker>("TrainingDampingConverter");
}

}  // namespace kivo::meta
