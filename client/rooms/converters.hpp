#pragma once
// The rooms' converters: one register function per room, each in that room's
// <room>_converters.cpp; client/core/converters.cpp calls every one.
namespace engine::ecs {
class ConverterRegistry;
}

namespace kivo::rooms {

void register_cafe_converters(engine::ecs::ConverterRegistry& registry);     // cafe_converters.cpp
void register_shop_converters(engine::ecs::ConverterRegistry& registry);     // shop_converters.cpp
void register_closet_converters(engine::ecs::ConverterRegistry& registry);   // closet_converters.cpp
void register_temple_converters(engine::ecs::ConverterRegistry& registry);   // temple_converters.cpp
void register_bedroom_converters(engine::ecs::ConverterRegistry& registry);  // bedroom_converters.cpp

}  // namespace kivo::rooms
