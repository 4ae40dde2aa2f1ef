#pragma once
// The rooms' converters: one register function per feature, all called by
// register_rooms_converters() (client/core/converters.cpp calls that).
namespace engine::ecs {
class ConverterRegistry;
}

namespace kivo::rooms {

void register_shop_converters(engine::ecs::ConverterRegistry& registry);  // cafe and shop (shop_converters.cpp)
void register_closet_converters(engine::ecs::ConverterRegistry& registry);  // closet, temple, bedroom (closet_converters.cpp)

void register_rooms_converters(engine::ecs::ConverterRegistry& registry);

}  // namespace kivo::rooms
