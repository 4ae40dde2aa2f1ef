// The bedroom's converter: BedConverter (the bed's touch areas, its two pictures, the pet beside it).
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "client/rooms/bedroom_components.hpp"
#include "client/rooms/converters.hpp"
#include "engine/ecs/authored.hpp"
#include "engine/ecs/converter.hpp"
#include "engine/scene/sprite.hpp"

namespace kivo::rooms {

namespace {

using engine::ecs::authored::ref;
using engine::ecs::authored::refs;

using nlohmann::json;

// An absent key, or a v that is not an object, gives null, so a picture may be left out. A key
// that is present has to work: a value that is not a string, or a path for which load_sprite finds
// nothing, throws with the key's name, so a mistyped path surfaces while the bed is converted.
const engine::scene::Sprite* sprite(const json& v, const char* key) {
    if (!v.is_object() || !v.contains(key)) return nullptr;
    if (!v[key].is_string()) throw std::runtime_error(std::string("\"") + key + "\" must be a sprite path");
    const engine::scene::Sprite* s = engine::scene::load_sprite(v[key].get<std::string>());
    if (!s) throw std::runtime_error(std::string("\"") + key + "\": no sprite " + v[key].get<std::string>());
    return s;
}

}  // namespace

void register_bedroom_converters(engine::ecs::ConverterRegistry& reg) {
    reg.add_component<BedComponent>("BedConverter", [](BedComponent& c, const json& v, const engine::ecs::RefResolver& r) {
        c.BedColliders = refs(v, "BedColliders", r);
        c.BedImage = ref(v, "BedImage", r);
        // If either picture is left out, show_bed later assigns a null sprite for that state.
        c.SleepSprite = sprite(v, "SleepSprite");
        c.NonSleepSprite = sprite(v, "NonSleepSprite");
        c.Kivo = ref(v, "Kivo", r);
    });
}

}  // namespace kivo::rooms
