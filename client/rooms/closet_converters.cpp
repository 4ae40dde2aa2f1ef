// The closet's converters: ClosetConverter, GlovesConverter, ShoesConverter, PantsConverter,
// TailConverter, TShirtConverter, OutfitMirrorConverter.
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/rooms/closet_components.hpp"
#include "client/rooms/converters.hpp"
#include "engine/ecs/authored.hpp"
#include "engine/ecs/converter.hpp"
#include "engine/scene/object.hpp"

namespace kivo::rooms {

namespace {

using engine::ecs::authored::ref;
using engine::ecs::authored::refs;

using nlohmann::json;

}  // namespace

// The keys are case-sensitive and follow the field names exactly: pants and jacket start in lower
// case, the other layers in upper case. Each converter gives its entity the component by which the
// closet's systems find it.
void register_closet_converters(engine::ecs::ConverterRegistry& reg) {
    reg.add_component<ClosetComponent>("ClosetConverter", [](ClosetComponent& c, const json& v, const engine::ecs::RefResolver& r) {
        c.Colliders = refs(v, "Colliders", r);
        c.ClosetUi = ref(v, "ClosetUi", r);
    });
    reg.add_component<GlovesComponent>("GlovesConverter", [](GlovesComponent& c, const json& v, const engine::ecs::RefResolver& r) {
        c.Gloves = ref(v, "Gloves", r);
    });
    reg.add_component<ShoesComponent>("ShoesConverter", [](ShoesComponent& c, const json& v, const engine::ecs::RefResolver& r) {
        c.Shoes = ref(v, "Shoes", r);
    });
    reg.add_component<PantsComponent>("PantsConverter", [](PantsComponent& c, const json& v, const engine::ecs::RefResolver& r) {
        c.pants = ref(v, "pants", r);
    });
    reg.add_component<TailComponent>("TailConverter", [](TailComponent& c, const json& v, const engine::ecs::RefResolver& r) {
        c.Tail = ref(v, "Tail", r);
    });
    reg.add_component<TShirtComponent>("TShirtConverter", [](TShirtComponent& c, const json& v, const engine::ecs::RefResolver& r) {
        c.jacket = ref(v, "jacket", r);
        c.Body = ref(v, "Body", r);
        c.Eyes = ref(v, "Eyes", r);
        c.Accessory = ref(v, "Accessory", r);
        c.Badge = ref(v, "Badge", r);
        c.Ears = ref(v, "Ears", r);
        c.Emotion = ref(v, "Emotion", r);
        c.Hat = ref(v, "Hat", r);
        c.Hands = ref(v, "Hands", r);
        c.Tail = ref(v, "Tail", r);
    });
    reg.add_component<OutfitMirrorComponent>(
        "OutfitMirrorConverter", [](OutfitMirrorComponent& c, const json& v, const engine::ecs::RefResolver& r) {
            c.Source = ref(v, "Source", r);
            c.Target = ref(v, "Target", r);
            // With either end missing the pair list stays empty, and mirroring this entity then
            // does nothing.
            if (!c.Source || !c.Target) return;
            // Only the source's direct children are paired, by name, and a child with no namesake
            // on the target is skipped: a source with Hat, Tail and Badge and a target with Hat
            // and Tail gives two pairs. The list is built here once and holds plain pointers, so a
            // layer added or renamed later is not picked up, and the layer objects have to outlive
            // the component's use.
            for (std::size_t i = 0; i < c.Source->child_count(); ++i)
                if (engine::scene::Object* layer = c.Target->find(c.Source->child(i)->name()))
                    c.Layers.emplace_back(c.Source->child(i), layer);
        });
}

}  // namespace kivo::rooms
