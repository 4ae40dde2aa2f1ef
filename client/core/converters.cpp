#include "client/core/converters.hpp"

#include "client/memory/converters.hpp"
#include "client/meta/converters.hpp"
#include "client/pet/converters.hpp"
#include "client/rooms/converters.hpp"
#include "client/training/converters.hpp"
#include "engine/ecs/converter.hpp"

// The one list of the game's converters: one line per feature. A new room or feature adds its
// register function here (declared in its area's converters.hpp).
namespace kivo::core {

void register_game_converters(engine::ecs::ConverterRegistry& registry) {
    pet::register_pet_converters(registry);
    memory::register_memory_converters(registry);
    training::register_training_converters(registry);
    rooms::register_cafe_converters(registry);
    rooms::register_shop_converters(registry);
    rooms::register_closet_converters(registry);
    rooms::register_temple_converters(registry);
    rooms::register_bedroom_converters(registry);
    meta::register_referral_converters(registry);
    meta::register_audio_converters(registry);
    meta::register_tutorial_converters(registry);
}

}  // namespace kivo::core
