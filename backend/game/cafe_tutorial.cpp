// The tutorial's free plate: while the player is at the first station ("Satiety"), the plate the
// cafe keeps for the tutorial can be eaten from without having bought its food.
#include "backend/game/cafe.hpp"
#include "backend/game/tutorial.hpp"

namespace kivo::server {

bool tutorial_food_allowed(Transaction& tx, std::string_view user_id, std::string_view food) {
    return food == kTutorialPlateFood && tutorial_step(tx, user_id) == TutorialStep::Satiety;
}

}  // namespace kivo::server
