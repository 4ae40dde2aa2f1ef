#pragma once
// Readers of a converter's authored values (the "values" object of a scene's convert entry):
// an absent key gives null, empty or 0; a malformed value throws std::runtime_error naming the key.
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/ecs/converter.hpp"

namespace engine::ecs::authored {

// {"ref": "path"}, resolved through the resolver.
scene::Object* ref(const nlohmann::json& values, const char* key, const RefResolver& r);
// One {"ref": "path"} value (an element of a list), `key` naming it in errors.
scene::Object* resolve(const nlohmann::json& value, const char* key, const RefResolver& r);
// A list of {"ref": "path"}.
std::vector<scene::Object*> refs(const nlohmann::json& values, const char* key, const RefResolver& r);
std::string text(const nlohmann::json& values, const char* key);
int integer(const nlohmann::json& values, const char* key);

}  // namespace engine::ecs::authored
