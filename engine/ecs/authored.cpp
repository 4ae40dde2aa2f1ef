/*
 * Reads single values out of a JSON object by key. The by-key readers look the key up through
 * find(), return a default when it gives null, and pass a value of the wrong type to bad(), which
 * throws. A key that is present with a JSON null counts as a wrong type, not as absent.
 */
#include "engine/ecs/authored.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace engine::ecs::authored {

using nlohmann::json;

namespace {
[[noreturn]] void bad(const char* key, const char* what) {
    throw std::runtime_error(std::string("\"") + key + "\" must be " + what);
}
// The result points into `values` and lives no longer than that object.
const json* find(const json& values, const char* key) {
    if (!values.is_object()) return nullptr;
    auto it = values.find(key);
    return it == values.end() ? nullptr : &*it;
}
}  // namespace

scene::Object* resolve(const json& v, const char* key, const RefResolver& r) {
    // The order matters: operator[] on a const json needs the key to exist, so contains() is asked
    // first.
    if (!v.is_object() || !v.contains("ref") || !v["ref"].is_string()) bad(key, "{\"ref\": \"path\"}");
    return r(v["ref"].get<std::string>());
}

scene::Object* ref(const json& values, const char* key, const RefResolver& r) {
    const json* v = find(values, key);
    return v ? resolve(*v, key, r) : nullptr;
}

std::vector<scene::Object*> refs(const json& values, const char* key, const RefResolver& r) {
    std::vector<scene::Object*> out;
    const json* v = find(values, key);
    if (!v) return out;
    if (!v->is_array()) bad(key, "a list of {\"ref\": \"path\"}");
    for (const auto& x : *v) out.push_back(resolve(x, key, r));
    return out;
}

std::string text(const json& values, const char* key) {
    const json* v = find(values, key);
    if (!v) return {};
    if (!v->is_string()) bad(key, "text");
    return v->get<std::string>();
}

int integer(const json& values, const char* key) {
    const json* v = find(values, key);
    if (!v) return 0;
    if (!v->is_number_integer()) bad(key, "an integer");
    return v->get<int>();
}

}  // namespace engine::ecs::authored
