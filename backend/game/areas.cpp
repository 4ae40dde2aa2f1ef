/*
 * Runs the registration function of each game area in a fixed order, on one registry and with the
 * same content; an exception from one leaves the areas after it unregistered.
 */
#include "backend/game/areas.hpp"

namespace kivo::server {

void register_all_areas(Registry& r, const Content& content) {
    register_account_area(r, content);
    register_nft_area(r, content);
    register_closet_area(r, content);
    register_referral_area(r, content);
    register_pet_area(r, content);
    register_temple_area(r, content);
    register_shop_area(r, content);
    register_cafe_area(r, content);
    register_tutorial_plate_area(r, content);
    register_memory_area(r, content);
    register_tutorial_area(r, content);
    register_training_area(r, content);
    register_progress_area(r, content);
}

}  // namespace kivo::server
