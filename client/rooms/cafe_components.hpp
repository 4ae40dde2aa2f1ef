#pragma once
// The cafe: the buy-food button, the plates and the refresh request.
#include <string>

namespace kivo::scene {
class Object;
}

namespace kivo::rooms {

struct CafeComponent {
    scene::Object* BuyFoodButton = nullptr;  // shown while the player owns no food
};

// One plate. Food's world position identifies the plate when its "EatFood" widget is tapped.
struct FoodComponent {
    scene::Object* Food = nullptr;           // image: the food picture, active while the plate holds food
    std::string FoodName;                    // sent to the server when eaten
    scene::Object* FoodCount = nullptr;      // text: portions left
    scene::Object* Plate = nullptr;          // button: its interactable flag guards double taps
    scene::Object* EatEffect = nullptr;      // particles
    scene::Object* MaskEatEffect = nullptr;  // particles masked to the picture, active while eating
    scene::Object* Mask = nullptr;           // sprite mask, given the picture's sprite
};

struct UpdateCafeMarker {};

}  // namespace kivo::rooms
