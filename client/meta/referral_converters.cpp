// The referral panel's converter: ReferalsInfoConverter.
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "client/meta/converters.hpp"
#include "client/meta/referral_components.hpp"
#include "engine/ecs/converter.hpp"

namespace kivo::meta {

namespace {

scene::Object* ref(const nlohmann::json& values, const char* key, const ecs::RefResolver& r) {
    if (!values.is_object() || !values.contains(key)) return nullptr;
    const auto& v = values[key];
    if (!v.is_object() || !v.contains("ref") || !v["ref"].is_string())
        throw std::runtime_error(std::string("\"") + key + "\" must be {\"ref\": \"path\"}");
    return r(v["ref"].get<std::string>());
}

}  // namespace

void register_referral_converters(ecs::ConverterRegistry& reg) {
    reg.add_component<ReferalInfoComponent>(
        "ReferalsInfoConverter", [](ReferalInfoComponent& c, const nlohmann::json& v, const ecs::RefResolver& r) {
            c.RankDisplay = ref(v, "RankDisplay", r);
            c.CounReferalsDisplay = ref(v, "CounReferalsDisplay", r);
        });
}

}  // namespace kivo::meta
