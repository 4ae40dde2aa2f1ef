// The shop's converters: ShopSwitcherConverter, FoodLotConverter, ClothInShopConverter.
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "client/rooms/converters.hpp"
#include "client/rooms/shop_components.hpp"
#include "engine/ecs/authored.hpp"
#include "engine/ecs/converter.hpp"

namespace kivo::rooms {

namespace {

using engine::ecs::authored::ref;
using engine::ecs::authored::resolve;

using nlohmann::json;

// An authored reference {"ref": "path"}; absent leaves null.
}  // namespace

// Each entry ties the name authored in a scene to a component type and a function that fills the
// component from its JSON, with r turning authored paths into scene objects. A "Shops" or
// "ShopIndex" of the wrong type throws.
void register_shop_converters(engine::ecs::ConverterRegistry& reg) {
    reg.add_component<ShopSwitcherComponent>(
        "ShopSwitcherConverter", [](ShopSwitcherComponent& c, const json& v, const engine::ecs::RefResolver& r) {
            if (v.is_object() && v.contains("Shops")) {
                if (!v["Shops"].is_array()) throw std::runtime_error("\"Shops\" must be a list of {\"ref\": \"path\"}");
                // The authored order is the order SwitchShop steps through.
                for (const auto& s : v["Shops"]) c.Shops.push_back(resolve(s, "Shops", r));
            }
            // An absent index keeps 0, and 1.0 is refused because it is not an integer. The range
            // is left to SwitchShop, which wraps: with 3 panels, an authored 7 steps to 8 and
            // lands on 0.
            if (v.is_object() && v.contains("ShopIndex")) {
                if (!v["ShopIndex"].is_number_integer()) throw std::runtime_error("\"ShopIndex\" must be an integer");
                c.ShopIndex = v["ShopIndex"].get<int>();
            }
        });
    reg.add_component<FoodLotComponent>(
        "FoodLotConverter", [](FoodLotComponent& c, const json& v, const engine::ecs::RefResolver& r) {
            // UpdateShop skips null references, so a scene may leave some out.
            c.FoodIcon = ref(v, "FoodIcon", r);
            c.PriceDisplay = ref(v, "PriceDisplay", r);
            c.TypePriceIcon = ref(v, "TypePriceIcon", r);
            c.NameFood = ref(v, "NameFood", r);
            c.Satiety = ref(v, "Satiety", r);
        });
    reg.add_component<ClothInShopComponent>(
        "ClothInShopConverter", [](ClothInShopComponent& c, const json& v, const engine::ecs::RefResolver& r) {
            // Name is not read here, since UpdateCloth fills it from the server's lot.
            c.Cloth = ref(v, "Cloth", r);
            c.PriceDisplay = ref(v, "PriceDisplay", r);
            c.Lot = ref(v, "Lot", r);
            c.NoLots = ref(v, "NoLots", r);
            c.NameDisplay = ref(v, "NameDisplay", r);
            c.Desctiption = ref(v, "Desctiption", r);
        });
}

}  // namespace kivo::rooms
