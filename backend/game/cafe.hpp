#pragma once
// The cafe: the player's pantry as plates, and eating.
#include <string_view>

#include "backend/store/store.hpp"

namespace kivo::server {

// Whether the player may eat `food` without owning a portion (the tutorial's own plate, eaten
// before anything was bought, once). The tutorial area gives the rule its body (cafe_tutorial.cpp);
// called inside rpcEatFood's transaction only when the player has no portion of that food, and a
// true answer spends the free serving in that transaction.
bool tutorial_food_allowed(Transaction& tx, std::string_view user_id, std::string_view food);

}  // namespace kivo::server
