#pragma once
// Named converters turn an authored scene object's values into a component on its entity.
// The scene loader calls convert() once per converter listed on an object.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

#include "engine/ecs/world.hpp"

namespace engine::scene {
class Object;
}

namespace engine::ecs {

// Resolves an authored reference (an object path) to the scene object, or nullptr.
using RefResolver = std::function<engine::scene::Object*(std::string_view path)>;
using Converter = std::function<void(World&, Entity, const nlohmann::json& values, const RefResolver&)>;

class ConverterRegistry {
public:
    // Registers (or replaces) a converter under its name.
    void add(std::string name, Converter fn);

    // Typed form: fill(T& component, const json& values[, const RefResolver&]).
    //   reg.add_component<FoodComponent>("FoodComponent", [](FoodComponent& c, const json& v) { ... });
    template <class T, class Fill>
    void add_component(std::string name, Fill fill) {
        add(std::move(name), [fill = std::move(fill)](World& w, Entity e, const nlohmann::json& v, const RefResolver& r) {
            T& c = w.pool<T>().add(e);
            if constexpr (std::is_invocable_v<Fill&, T&, const nlohmann::json&, const RefResolver&>)
                fill(c, v, r);
            else
                fill(c, v);
        });
    }
    // A marker (or a component without authored values).
    template <class T>
    void add_marker(std::string name) {
        add(std::move(name), [](World& w, Entity e, const nlohmann::json&, const RefResolver&) { w.pool<T>().add(e); });
    }

    bool has(std::string_view name) const;
    const Converter* find(std::string_view name) const;
    // Throws std::runtime_error for an unknown name; a converter's own exception is
    // rethrown with the converter's name in front.
    void convert(std::string_view name, World& world, Entity e, const nlohmann::json& values,
                 const RefResolver& refs) const;

private:
    std::map<std::string, Converter, std::less<>> converters_;
};

}  // namespace engine::ecs
