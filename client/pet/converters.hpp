#pragma once
// The pet care converters (names as the scene authors them): PlayerConverter,
// StateKivoConverter, CharacteristicKivoConverter, DisplaySoftValutaConverter,
// DisplayHardValutaConverter, TicketsDisplayConverter, EmotionConverter, ActivityConverter,
// and TutorialMarker for tutorial scene objects.
namespace engine::ecs {
class ConverterRegistry;
}

namespace kivo::pet {

void register_pet_converters(engine::ecs::ConverterRegistry& registry);

}  // namespace kivo::pet
