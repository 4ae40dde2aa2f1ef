#pragma once
// Training's converters: TrainingManagerConverter, HealthbarConverter, TrainingCardConverter,
// BotConverter, TrainingManualConverter, TrainingTutorialConverter.
namespace kivo::ecs {
class ConverterRegistry;
}

namespace kivo::training {

void register_training_converters(ecs::ConverterRegistry& registry);

}  // namespace kivo::training
