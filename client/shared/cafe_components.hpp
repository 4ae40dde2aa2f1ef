#pragma once
// The cafe: the buy-food button, the plates and the refresh request.
#include <string>

namespace engine::scene {
class Object;
}

namespace kivo::rooms {

struct CafeComponent {
    engine::scene::Object* BuyFoodButton = nullptr;  // shown while the player owns no food
};

// One plate. Food's world position identifies the plate when its "EatFood" widget is tapped.
struct FoodComponent {
    engine::scene::Object* Food = nullptr;           // image: the food picture, active while the plate holds food
    std::string FoodName;                    // sent to the server when eaten
    engine::scene::Object* FoodCount = nullptr;      // text: portions left
    engine::scene::Object* Plate = nullptr;          // button: its interactable flag guards double taps
    engine::scene::Object* EatEffect = nullptr;      // particles
    engine::scene::Object* MaskEatEffect = nullptr;  // particles masked to the picture, active while eating
    engine::scene::Object* Mask = nullptr;           // sprite mask, given the picture's sprite
};

struct UpdateCafeMarker {};

}  // namespace kivo::rooms
