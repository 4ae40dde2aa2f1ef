#pragma once
// The meta features' converters: one register function per feature, each in that feature's
// <feature>_converters.cpp; client/core/converters.cpp calls every one.
namespace engine::ecs {
class ConverterRegistry;
}

namespace kivo::meta {

void register_referral_converters(engine::ecs::ConverterRegistry& registry);  // referral_converters.cpp
// AudioSettingsConverter, AudioDampingConverter and the three place markers' converters
// (MedetationDampingConverter, MemoryDampingConverter, TrainingDampingConverter).
void register_audio_converters(engine::ecs::ConverterRegistry& registry);  // audio_converters.cpp
void register_tutorial_converters(engine::ecs::ConverterRegistry& registry);  // tutorial_converters.cpp

}  // namespace kivo::meta
