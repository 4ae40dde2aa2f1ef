// The tutorial's free plate: while the player is at the first station ("Satiety"), the plate the
// cafe keeps for the tutorial can be eaten from once without having bought its food. The one
// serving is recorded in the eating transaction, so it is spent exactly when the meal happens.
#include "backend/game/areas.hpp"
#include "backend/game/cafe.hpp"
#include "backend/game/tutorial.hpp"

namespace kivo::server {

bool tutorial_food_allowed(Transaction& tx, std::string_view user_id, std::string_view food) {
    if (food != kTutorialPlateFood || tutorial_step(tx, user_id) != TutorialStep::Satiety) return false;
    return tx.exec("INSERT INTO tutorial_plate (user_id, eaten) VALUES (?, 1) ON CONFLICT (user_id) DO NOTHING", user_id)
               .changes == 1;
}

void register_tutorial_plate_area(Registry& r, const Content&) {
    r.add_migrations("tutorial_plate", {
        "CREATE TABLE tutorial_plate ("
        " user_id TEXT PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE, eaten INTEGER NOT NULL)",
    });
}

}  // namespace kivo::server
