#include "client/core/converters.hpp"

#include "client/memory/converters.hpp"
#include "client/meta/converters.hpp"
#include "client/pet/converters.hpp"
#include "client/rooms/converters.hpp"
#include "client/training/converters.hpp"
#include "engine/ecs/converter.hpp"

// Each area adds its register function here as it lands, e.g.
//   #include "client/pet/converters.hpp"   ->  pet::register_pet_converters(registry);
namespace kivo::core {

void register_game_converters(engine::ecs::ConverterRegistry& registry) {
    (void)registry;
    pet::register_pet_converters(registry);
    memory::register_memory_converters(registry);
    training::register_training_converters(registry);
    rooms::register_rooms_converters(registry);
    meta::register_meta_converters(registry);
}

}  // namespace kivo::core
