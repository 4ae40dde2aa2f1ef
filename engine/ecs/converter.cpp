/*
 * Keeps converters in a map by name and runs one of them on an entity, adding its name to errors.
 */
#include "engine/ecs/converter.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace engine::ecs {

void ConverterRegistry::add(std::string name, Converter fn) { converters_[std::move(name)] = std::move(fn); }

bool ConverterRegistry::has(std::string_view name) const { return converters_.find(name) != converters_.end(); }

// Adding other names leaves the pointer valid, since map nodes do not move; add() under the same
// name changes the function behind it.
const Converter* ConverterRegistry::find(std::string_view name) const {
    auto it = converters_.find(name);
    return it == converters_.end() ? nullptr : &it->second;
}

void ConverterRegistry::convert(std::string_view name, World& world, Entity e, const nlohmann::json& values,
                                const RefResolver& refs) const {
    const Converter* fn = find(name);
    if (!fn) throw std::runtime_error("unknown converter '" + std::string(name) + "'");
    try {
        (*fn)(world, e, values, refs);
    } catch (const std::exception& ex) {
        // Whatever its type was, the exception leaves as a std::runtime_error; one not derived
        // from std::exception passes through unchanged.
        throw std::runtime_error("converter '" + std::string(name) + "': " + ex.what());
    }
}

}  // namespace engine::ecs
