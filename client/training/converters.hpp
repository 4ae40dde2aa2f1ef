#pragma once
// Training's converters: TrainingManagerConverter, HealthbarConverter, TrainingCardConverter,
// BotConverter, TrainingManualConverter, TrainingTutorialConverter.
namespace engine::ecs {
class ConverterRegistry;
}

namespace kivo::training {

void register_training_converters(engine::ecs::ConverterRegistry& registry);

}  // namespace kivo::training
