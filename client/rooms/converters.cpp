/*
 * Hands one registry to the shop's and then the closet's registration.
 */
#include "client/rooms/converters.hpp"

namespace kivo::rooms {

void register_rooms_converters(engine::ecs::ConverterRegistry& registry) {
    register_shop_converters(registry);
    register_closet_converters(registry);
}

}  // namespace kivo::rooms
