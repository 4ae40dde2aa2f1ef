#pragma once
// A pool of copies of a template, switched on and off instead of made and destroyed. T is
// engine::scene::Object, or a behaviour type (copied with its object; the copy's behaviour is
// copy-constructed from the template's). An object is free while its scene object is inactive.
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/behaviour/behaviour.hpp"
#include "engine/scene/object.hpp"

namespace velmora {

template <class T = engine::scene::Object>
class ObjectsPool {
    static constexpr bool kIsObject = std::is_same_v<T, engine::scene::Object>;
    static_assert(kIsObject || std::is_base_of_v<engine::behaviour::Behaviour, T>);

public:
    ObjectsPool(T& poolObjectTemplate, int size, engine::scene::Object* parent, bool expandable)
        : ParentObject(parent), Expandable(expandable), _poolObjectTemplate(&poolObjectTemplate) {
        for (int i = 0; i < size; ++i) Add(poolObjectTemplate, "");
    }

    // One more inactive copy of `poolObjectTemplate` under ParentObject, named objectName + "_" +
    // its index when a name is given.
    T& Add(T& poolObjectTemplate, std::string_view objectName) {
        engine::scene::Object& src = object_of(poolObjectTemplate);
        auto copy = src.clone();
        if (!objectName.empty()) copy->set_name(std::string(objectName) + "_" + std::to_string(_objectsList.size()));
        copy->set_active(false);
        engine::scene::Object& placed = ParentObject ? ParentObject->add_child(std::move(copy)) : keep(std::move(copy));
        T* made;
        if constexpr (kIsObject) {
            made = &placed;
        } else {
            auto* host = engine::behaviour::Behaviours::current();
            if (!host) throw std::logic_error("ObjectsPool: behaviour copies need a behaviour host");
            made = &host->add<T>(placed, poolObjectTemplate);
        }
        _objectsList.push_back(made);
        return *made;
    }

    // The first free object in creation order (activated when asked); with none free, a new one
    // when Expandable, else nullptr.
    T* GetObject(bool autoActivate) {
        for (;;) {
            for (T* t : _objectsList)
                if (!object_of(*t).active_self()) {
                    if (autoActivate) object_of(*t).set_active(true);
                    return t;
                }
            if (!Expandable) return nullptr;
            Add(*_poolObjectTemplate, "");
        }
    }

    // Frees an active object of this pool; anything else is ignored.
    void ReturnToPool(T& obj) {
        for (T* t : _objectsList)
            if (t == &obj) {
                if (object_of(*t).active_self()) object_of(*t).set_active(false);
                return;
            }
    }

    std::size_t Count() const { return _objectsList.size(); }
    T& operator[](std::size_t i) const { return *_objectsList.at(i); }
    void Set(std::size_t i, T& obj) { _objectsList.at(i) = &obj; }

    engine::scene::Object* ParentObject;
    bool Expandable;

private:
    static engine::scene::Object& object_of(T& t) {
        if constexpr (kIsObject) return t;
        else return t.object();
    }
    // Copies without a parent are kept by the pool itself.
    engine::scene::Object& keep(std::unique_ptr<engine::scene::Object> o) {
        _owned.push_back(std::move(o));
        return *_owned.back();
    }

    T* _poolObjectTemplate;
    std::vector<T*> _objectsList;
    std::vector<std::unique_ptr<engine::scene::Object>> _owned;
};

}  // namespace velmora
