// The tutorial's free plate: the tutorial area owns this rule's body.
#include "backend/game/cafe.hpp"

namespace kivo::server {

bool tutorial_food_allowed(Transaction&, std::string_view, std::string_view) { return false; }

}  // namespace kivo::server
