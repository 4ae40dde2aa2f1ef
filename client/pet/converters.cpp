/*
 * Connects the component names used in authored scene JSON to the pet's display components and
 * markers. For each name the registry gets a callback that reads object references by key through
 * the resolver and stores them as plain pointers. Those pointers are non-owning and may be null,
 * so the systems that draw through them check before use.
 */
#include "client/pet/converters.hpp"

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "client/pet/components.hpp"
#include "engine/ecs/authored.hpp"
#include "engine/ecs/converter.hpp"

namespace kivo::pet {

namespace {

using engine::ecs::authored::ref;

using nlohmann::json;

// An authored reference {"ref": "path"}; absent or unresolved leaves null (the scene loader
// logs the unresolved path, the system using it logs its own failure).
}  // namespace

void register_pet_converters(engine::ecs::ConverterRegistry& reg) {
    reg.add_component<PlayerComponent>("PlayerConverter", [](PlayerComponent& c, const json& v, const engine::ecs::RefResolver& r) {
        c.Kivo = ref(v, "Kivo", r);
    });
    reg.add_component<DisplayStateKivoComponent>(
        "StateKivoConverter", [](DisplayStateKivoComponent& c, const json& v, const engine::ecs::RefResolver& r) {
            // The quoted keys belong to the scene format, so they must match the authored
            // spelling, this one included. Renaming the C++ field does not rename the key.
            c.PhysicalActiviry = ref(v, "PhysicalActiviry", r);
            c.Mood = ref(v, "Mood", r);
            c.Sleep = ref(v, "Sleep", r);
            c.Satiety = ref(v, "Satiety", r);
        });
    reg.add_component<DisplayCharacteristicsComponent>(
        "CharacteristicKivoConverter", [](DisplayCharacteristicsComponent& c, const json& v, const engine::ecs::RefResolver& r) {
            c.Agility = ref(v, "Agility", r);
            c.Stamina = ref(v, "Stamina", r);
            c.Strength = ref(v, "Strength", r);
            c.Intellect = ref(v, "Intellect", r);
        });
    reg.add_component<DisplaySoftComponent>(
        "DisplaySoftValutaConverter",
        [](DisplaySoftComponent& c, const json& v, const engine::ecs::RefResolver& r) { c.Output = ref(v, "Output", r); });
    reg.add_component<DisplayHardValutaComponent>(
        "DisplayHardValutaConverter",
        [](DisplayHardValutaComponent& c, const json& v, const engine::ecs::RefResolver& r) { c.Output = ref(v, "Output", r); });
    reg.add_component<TicketsDIsplayComponent>(
        "TicketsDisplayConverter", [](TicketsDIsplayComponent& c, const json& v, const engine::ecs::RefResolver& r) {
            c.DisplayCountTickets = ref(v, "DisplayCountTickets", r);
        });
    reg.add_component<EmotionComponent>(
        "EmotionConverter",
        [](EmotionComponent& c, const json& v, const engine::ecs::RefResolver& r) { c.Display = ref(v, "Display", r); });
    // Markers have no fields, so no callback is needed and presence alone counts. ActiveMarker on
    // a state display matters: UpdateStateSystem::init excludes such entities and starts no state
    // loop for them.
    reg.add_marker<ActiveMarker>("ActivityConverter");
    reg.add_marker<TutorialMarker>("TutorialMarker");
}

}  // namespace kivo::pet
