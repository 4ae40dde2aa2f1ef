// The cafe's converters: CafeConverter, FoodConverter (a plate).
#include <nlohmann/json.hpp>

#include "client/rooms/converters.hpp"
#include "client/shared/cafe_components.hpp"
#include "engine/ecs/authored.hpp"
#include "engine/ecs/converter.hpp"

namespace kivo::rooms {

using engine::ecs::authored::ref;
using engine::ecs::authored::text;
using nlohmann::json;

// Both converters only copy references and text out of the JSON; the keys are case-sensitive and
// must match the authored data.
void register_cafe_converters(engine::ecs::ConverterRegistry& reg) {
    reg.add_component<CafeComponent>("CafeConverter", [](CafeComponent& c, const json& v, const engine::ecs::RefResolver& r) {
        c.BuyFoodButton = ref(v, "BuyFoodButton", r);
    });
    reg.add_component<FoodComponent>("FoodConverter", [](FoodComponent& c, const json& v, const engine::ecs::RefResolver& r) {
        c.Food = ref(v, "Food", r);
        // This authored name is what eat sends to the server until UpdateFoodShop finds a
        // purchased food for the plate and overwrites it.
        c.FoodName = text(v, "FoodName");
        c.FoodCount = ref(v, "FoodCount", r);
        c.Plate = ref(v, "Plate", r);
        c.EatEffect = ref(v, "EatEffect", r);
        c.MaskEatEffect = ref(v, "MaskEatEffect", r);
        c.Mask = ref(v, "Mask", r);
    });
}

}  // namespace kivo::rooms
