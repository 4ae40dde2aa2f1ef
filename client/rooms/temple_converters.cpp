// The temple's converter: MedetationConverter (the countdown text).
#include <nlohmann/json.hpp>

#include "client/rooms/converters.hpp"
#include "client/rooms/temple_components.hpp"
#include "engine/ecs/authored.hpp"
#include "engine/ecs/converter.hpp"

namespace kivo::rooms {

using engine::ecs::authored::ref;
using nlohmann::json;

void register_temple_converters(engine::ecs::ConverterRegistry& reg) {
    // TimerUpdater skips an entity whose TimerDisplay is null or has no text, so the countdown
    // keeps running even when the scene gives it nothing to write on.
    reg.add_component<MedetationComponent>(
        "MedetationConverter", [](MedetationComponent& c, const json& v, const engine::ecs::RefResolver& r) {
            c.TimerDisplay = ref(v, "TimerDisplay", r);
        });
}

}  // namespace kivo::rooms
