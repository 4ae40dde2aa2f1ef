// The referral panel's converter: ReferalsInfoConverter.
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "client/meta/converters.hpp"
#include "client/meta/referral_components.hpp"
#include "engine/ecs/authored.hpp"
#include "engine/ecs/converter.hpp"

namespace kivo::meta {

namespace {

using engine::ecs::authored::ref;

}  // namespace

// Ties the authored name ReferalsInfoConverter to ReferalInfoComponent. Both JSON keys are spelled
// exactly like the fields they fill, and that spelling must match the scene data, so renaming a
// field does not by itself allow renaming its key.
void register_referral_converters(engine::ecs::ConverterRegistry& reg) {
    reg.add_component<ReferalInfoComponent>(
        "ReferalsInfoConverter", [](ReferalInfoComponent& c, const nlohmann::json& v, const engine::ecs::RefResolver& r) {
            c.RankDisplay = ref(v, "RankDisplay", r);
            c.CounReferalsDisplay = ref(v, "CounReferalsDisplay", r);
        });
}

}  // namespace kivo::meta
