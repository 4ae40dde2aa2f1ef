// The tutorial's converters: TutorialManagerConverter, PawAnimationConverter,
// TutorialMarkerConverter (the guided fight's TrainingTutorialConverter is Training's).
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "client/meta/converters.hpp"
#include "client/meta/tutorial_components.hpp"
#include "client/pet/components.hpp"
#include "engine/ecs/authored.hpp"
#include "engine/ecs/converter.hpp"

namespace kivo::meta {

namespace {

using engine::ecs::authored::ref;

}  // namespace

// Ties three authored names to the tutorial's components. The JSON keys repeat the field names
// letter for letter, including Medetation, and have to stay in step with the scene data.
void register_tutorial_converters(engine::ecs::ConverterRegistry& reg) {
    reg.add_component<TutorialManagerComponent>(
        "TutorialManagerConverter", [](TutorialManagerComponent& c, const nlohmann::json& v, const engine::ecs::RefResolver& r) {
            // A field left null is tolerated later on, since show() in the tutorial systems
            // ignores null objects.
            c.TutorialUi = ref(v, "TutorialUi", r);
            c.Satiety = ref(v, "Satiety", r);
            c.Mood = ref(v, "Mood", r);
            c.Gym = ref(v, "Gym", r);
            c.Medetation = ref(v, "Medetation", r);
        });
    reg.add_component<PawAnimationComponent>(
        "PawAnimationConverter", [](PawAnimationComponent& c, const nlohmann::json& v, const engine::ecs::RefResolver& r) {
            // PawAnimationSystem passes over an entity whose Paw is null.
            c.Paw = ref(v, "Paw", r);
        });
    // A marker is registered by name alone, with no function to fill it from JSON.
    reg.add_marker<pet::TutorialMarker>("TutorialMarkerConverter");
}

}  // namespace kivo::meta
