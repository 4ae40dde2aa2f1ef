#pragma once
// The shop screen: its panel switcher, the food lot, the cloth lot and their requests.
// (The ticket counter is pet::TicketsDIsplayComponent.)
#include <string>
#include <vector>

namespace engine::scene {
class Object;
}

namespace kivo::rooms {

struct ShopSwitcherComponent {
    std::vector<engine::scene::Object*> Shops;  // the panels, in browsing order
    int ShopIndex = 0;                  // the panel shown
};

struct FoodLotComponent {
    engine::scene::Object* FoodIcon = nullptr;       // image
    engine::scene::Object* PriceDisplay = nullptr;   // text
    engine::scene::Object* TypePriceIcon = nullptr;  // image: the price's currency
    engine::scene::Object* NameFood = nullptr;       // text
    engine::scene::Object* Satiety = nullptr;        // text
};

struct UpdateFoodShopMarker {
    int direction = 0;  // 0 the current lot again, 1 next, -1 previous
};

struct ClothInShopComponent {
    engine::scene::Object* Cloth = nullptr;         // image
    engine::scene::Object* PriceDisplay = nullptr;  // text
    std::string Name;                       // the lot shown
    engine::scene::Object* Lot = nullptr;           // shown while there is a lot
    engine::scene::Object* NoLots = nullptr;        // shown when nothing is left to buy
    engine::scene::Object* NameDisplay = nullptr;   // text; authored only
    engine::scene::Object* Desctiption = nullptr;   // text: the lot's bonus
};

struct UpdateClothInShopMarker {};
struct BuyClothMarker {};

}  // namespace kivo::rooms
