#pragma once
// The shop screen: its panel switcher, the food lot, the cloth lot and their requests.
// (The ticket counter is pet::TicketsDIsplayComponent.)
#include <string>
#include <vector>

namespace kivo::scene {
class Object;
}

namespace kivo::rooms {

struct ShopSwitcherComponent {
    std::vector<scene::Object*> Shops;  // the panels, in browsing order
    int ShopIndex = 0;                  // the panel shown
};

struct FoodLotComponent {
    scene::Object* FoodIcon = nullptr;       // image
    scene::Object* PriceDisplay = nullptr;   // text
    scene::Object* TypePriceIcon = nullptr;  // image: the price's currency
    scene::Object* NameFood = nullptr;       // text
    scene::Object* Satiety = nullptr;        // text
};

struct UpdateFoodShopMarker {
    int direction = 0;  // 0 the current lot again, 1 next, -1 previous
};

struct ClothInShopComponent {
    scene::Object* Cloth = nullptr;         // image
    scene::Object* PriceDisplay = nullptr;  // text
    std::string Name;                       // the lot shown
    scene::Object* Lot = nullptr;           // shown while there is a lot
    scene::Object* NoLots = nullptr;        // shown when nothing is left to buy
    scene::Object* NameDisplay = nullptr;   // text; authored only
    scene::Object* Desctiption = nullptr;   // text: the lot's bonus
};

struct UpdateClothInShopMarker {};
struct BuyClothMarker {};

}  // namespace kivo::rooms
