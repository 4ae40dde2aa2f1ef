#pragma once
// Scene conversion: every area registers the converters of its components here
// (converters.cpp calls each area's register function).
namespace engine::ecs {
class ConverterRegistry;
}

namespace kivo::core {

void register_game_converters(engine::ecs::ConverterRegistry& registry);

}  // namespace kivo::core
