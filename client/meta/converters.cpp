/*
 * Passes one registry to the referral, audio and tutorial register functions in turn.
 */
#include "client/meta/converters.hpp"

namespace kivo::meta {

void register_meta_converters(engine::ecs::ConverterRegistry& registry) {
    register_referral_converters(registry);
    register_audio_converters(registry);
    register_tutorial_converters(registry);
}

}  // namespace kivo::meta
