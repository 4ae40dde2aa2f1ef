#pragma once
// Converters of the Memory entities: "MemoryManagerConverter", "DisplayEndGameConverter",
// "CardConverter", "TimerConverter", "DisplayTextConverter" (references as {"ref": "path"}).
namespace engine::ecs {
class ConverterRegistry;
}

namespace kivo::memory {
void register_memory_converters(engine::ecs::ConverterRegistry& registry);
}
