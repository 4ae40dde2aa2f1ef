#pragma once
// Typed persistent resources: named values (whole number, real number, flag, text) that live in
// memory, persist in the platform preferences under their ResourceType member's name, and tell
// their listeners of every set. ResourcesSystem keeps one controller per kind; resources are
// made by the container, register themselves on initialisation and announce their loaded value
// three frames later.
//
//   struct Coins : velmora::PrefsIntResource {
//       using PrefsIntResource::PrefsIntResource;
//       velmora::ResourceType Type() const override { return velmora::ResourceType::Coins; }
//       std::int32_t DefaultValue() const override { return 0; }
//   };
//   container.bind<Coins>([](engine::di::Container& c) {
//       return std::make_unique<Coins>(c.try_resolve<velmora::ResourcesSystem>()); });
//   system.Int().Add(velmora::ResourceType::Coins, 5);
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/async/completion.hpp"
#include "engine/async/scope.hpp"
#include "engine/di/container.hpp"
#include "velmora/debug/debug_system.hpp"
#include "velmora/events/delegate.hpp"
#include "velmora/enums/enums.hpp"
#include "velmora/settings/settings_asset.hpp"

namespace velmora {

enum class PrefsResourceType : std::int32_t { None = 0, Int = 1, Float = 2, String = 3, Bool = 4 };

class ResourcesSystem;

namespace detail {
// Preferences access per kind; text is never null here (an absent text is empty).
template <class V> struct PrefsIo;
template <> struct PrefsIo<std::int32_t> {
    static constexpr PrefsResourceType kind = PrefsResourceType::Int;
    static std::int32_t read(const std::string& key, std::int32_t fallback);
    static void write(const std::string& key, std::int32_t v);
};
template <> struct PrefsIo<float> {
    static constexpr PrefsResourceType kind = PrefsResourceType::Float;
    static float read(const std::string& key, float fallback);
    static void write(const std::string& key, float v);
};
template <> struct PrefsIo<bool> {
    static constexpr PrefsResourceType kind = PrefsResourceType::Bool;
    static bool read(const std::string& key, bool fallback);  // any non-zero integer is true
    static void write(const std::string& key, bool v);        // 1 or 0
};
template <> struct PrefsIo<std::string> {
    static constexpr PrefsResourceType kind = PrefsResourceType::String;
    static std::string read(const std::string& key, const std::string& fallback);
    static void write(const std::string& key, const std::string& v);
};
}  // namespace detail

template <class V>
class PrefsResource : public engine::di::Initializable {
public:
    static constexpr PrefsResourceType PrefsType = detail::PrefsIo<V>::kind;

    explicit PrefsResource(ResourcesSystem* resourcesSystem) : _resourcesSystem(resourcesSystem) {}
    ~PrefsResource() override = default;

    void initialize() override { Initialize(); }
    // Loads the stored value (DefaultValue without an entry), registers with the system's
    // controller of this kind and starts the first announcement. Without a system: nothing.
    virtual void Initialize();
    virtual ResourceType Type() const = 0;
    virtual V DefaultValue() const = 0;

    // The member's name ("Xp"), or its decimal value for a value that names no member.
    const std::string& PrefsKey() const {
        if (key_.empty()) key_ = member_name(Type());
        return key_;
    }

    const V& Get() const { return _currentValue; }
    const V& CurrentValue() const { return _currentValue; }
    // Stores, notifies every handler, then persists; no comparison with the old value.
    void Set(V value) {
        _currentValue = std::move(value);
        OnResourceCountChanged(_currentValue);
        detail::PrefsIo<V>::write(PrefsKey(), _currentValue);
    }
    void Reset() { Set(DefaultValue()); }

    Event<V> OnResourceCountChanged;

    // Three frames after Initialize: the value in memory to the handlers attached by then.
    engine::async::Task<void> FirstEvent();

protected:
    ResourcesSystem* _resourcesSystem;
    V _currentValue{};

private:
    mutable std::string key_;
    engine::async::Scope scope_;  // the first announcement dies with the resource
};

// Whole and real numbers can be added to and taken from; a negative count is refused.
template <class V>
class PrefsNumberResource : public PrefsResource<V> {
public:
    using PrefsResource<V>::PrefsResource;
    void Add(V count) {
        if (count < 0) {
            DebugSystem::LogError("[ResourceSystem] [" + this->PrefsKey() +
                                  "] - Была попытка передать в метод Add отрицательное значение, используйте метод Take для уменьшения ресурса.");
            return;
        }
        this->Set(wrap_add(this->_currentValue, count));
    }
    void Take(V count) {
        if (count < 0) {
            DebugSystem::LogError("[ResourceSystem] [" + this->PrefsKey() +
                                  "] - Была попытка передать в метод Take отрицательное значение, используйте метод Add для добавления ресурса.");
            return;
        }
        this->Set(wrap_sub(this->_currentValue, count));
    }

private:
    // Whole numbers wrap (no overflow check), without signed-overflow undefined behaviour.
    static V wrap_add(V a, V b) {
        if constexpr (std::is_integral_v<V>) return V(std::uint32_t(a) + std::uint32_t(b));
        else return a + b;
    }
    static V wrap_sub(V a, V b) {
        if constexpr (std::is_integral_v<V>) return V(std::uint32_t(a) - std::uint32_t(b));
        else return a - b;
    }
};

using PrefsIntResource = PrefsNumberResource<std::int32_t>;
using PrefsFloatResource = PrefsNumberResource<float>;
using PrefsBoolResource = PrefsResource<bool>;
using PrefsStringResource = PrefsResource<std::string>;

template <class V>
class ResourcesController {
public:
    using Resource = PrefsResource<V>;
    using OnRegister = std::function<void(ResourceType, PrefsResourceType)>;
    explicit ResourcesController(OnRegister onRegister) : _onRegister(std::move(onRegister)) {}

    void Register(Resource& resource) {
        const ResourceType t = resource.Type();
        if (find(t)) {
            DebugSystem::LogError(fmt::format("[ResourcesSystem] - The resource type {} is already registered in the system",
                                              member_name(t)));
            return;
        }
        _resources.emplace_back(t, &resource);
        if (_onRegister) _onRegister(t, Resource::PrefsType);
    }
    // The kind's zero for an unregistered type, silently.
    V Get(ResourceType t) const {
        if (Resource* r = find(t)) return r->Get();
        return V{};
    }
    void Set(ResourceType t, V v) {
        if (Resource* r = checked(t)) r->Set(std::move(v));
    }
    void Add(ResourceType t, V v) requires(!std::is_same_v<V, bool>) {
        Resource* r = checked(t);
        if (!r) return;
        if constexpr (std::is_same_v<V, std::string>) {
            _tempStringBuilder.clear();
            _tempStringBuilder += r->Get();
            _tempStringBuilder += v;
            r->Set(_tempStringBuilder);
        } else {
            static_cast<PrefsNumberResource<V>*>(r)->Add(v);
        }
    }
    void Take(ResourceType t, V v) requires(!std::is_same_v<V, bool>) {
        Resource* r = checked(t);
        if (!r) return;
        if constexpr (std::is_same_v<V, std::string>) {
            _tempStringBuilder.clear();
            _tempStringBuilder += r->Get();
            if (!v.empty())
                for (std::size_t at = _tempStringBuilder.find(v); at != std::string::npos; at = _tempStringBuilder.find(v, at))
                    _tempStringBuilder.erase(at, v.size());
            r->Set(_tempStringBuilder);
        } else {
            static_cast<PrefsNumberResource<V>*>(r)->Take(v);
        }
    }
    // Attaches the handler once the type is registered (checked now, then once per frame);
    // never times out. The handler is not called by subscribing.
    engine::async::Completion<> Subscribe(ResourceType t, Action<V> handler) {
        engine::async::Completion<> done;
        if (Resource* r = find(t)) {
            r->OnResourceCountChanged.add(std::move(handler));
            done.set_value();
            return done;
        }
        scope_.spawn(wait_and_subscribe(t, std::move(handler), done), "resource subscription");
        return done;
    }
    void Unsubscribe(ResourceType t, const Action<V>& handler) {
        if (Resource* r = checked(t)) r->OnResourceCountChanged.remove(handler);
    }
    void Reset(ResourceType t) {
        if (Resource* r = checked(t)) r->Reset();
    }
    void ResetAll() {
        for (auto& [t, r] : _resources) r->Reset();
    }
    bool ResourceFound(ResourceType t) const {
        if (find(t)) return true;
        const std::string text =
            fmt::format("[ResourcesSystem] - The resource type {} is not registered in the system", member_name(t));
        if constexpr (std::is_same_v<V, std::int32_t>) DebugSystem::Log(text, false);
        else DebugSystem::LogError(text);
        return false;
    }

private:
    Resource* find(ResourceType t) const {
        for (auto& [k, r] : _resources)
            if (k == t) return r;
        return nullptr;
    }
    Resource* checked(ResourceType t) const { return ResourceFound(t) ? find(t) : nullptr; }
    engine::async::Task<void> wait_and_subscribe(ResourceType t, Action<V> handler, engine::async::Completion<> done) {
        while (!find(t)) co_await engine::async::next_frame();
        find(t)->OnResourceCountChanged.add(std::move(handler));
        done.set_value();
    }

    std::vector<std::pair<ResourceType, Resource*>> _resources;  // registration order
    OnRegister _onRegister;
    std::string _tempStringBuilder;
    engine::async::Scope scope_;
};

using ResourcesIntController = ResourcesController<std::int32_t>;
using ResourcesFloatController = ResourcesController<float>;
using ResourcesBoolController = ResourcesController<bool>;
using ResourcesStringController = ResourcesController<std::string>;

class ResourcesSystem {
public:
    ResourcesIntController& Int() { return lazy(_int); }
    ResourcesFloatController& Float() { return lazy(_float); }
    ResourcesBoolController& Bool() { return lazy(_bool); }
    ResourcesStringController& String() { return lazy(_string); }

    // Keeps the kind of a type's first registration.
    void RegisterResourceType(ResourceType t, PrefsResourceType kind) {
        for (auto& [k, v] : _resourceTypes)
            if (k == t) return;
        _resourceTypes.emplace_back(t, kind);
    }
    PrefsResourceType GetPrefsResourceType(ResourceType t) const {
        for (auto& [k, v] : _resourceTypes)
            if (k == t) return v;
        return PrefsResourceType::None;
    }
    // Every controller made so far, in the order whole, real, flag, text.
    void ResetAll() {
        if (_int) _int->ResetAll();
        if (_float) _float->ResetAll();
        if (_bool) _bool->ResetAll();
        if (_string) _string->ResetAll();
    }

private:
    template <class C>
    C& lazy(std::unique_ptr<C>& c) {
        if (!c) c = std::make_unique<C>([this](ResourceType t, PrefsResourceType k) { RegisterResourceType(t, k); });
        return *c;
    }
    std::unique_ptr<ResourcesIntController> _int;
    std::unique_ptr<ResourcesFloatController> _float;
    std::unique_ptr<ResourcesBoolController> _bool;
    std::unique_ptr<ResourcesStringController> _string;
    std::vector<std::pair<ResourceType, PrefsResourceType>> _resourceTypes;
};

template <class V>
void PrefsResource<V>::Initialize() {
    if (!_resourcesSystem) return;
    _currentValue = detail::PrefsIo<V>::read(PrefsKey(), DefaultValue());
    if constexpr (std::is_same_v<V, std::int32_t>) _resourcesSystem->Int().Register(*this);
    else if constexpr (std::is_same_v<V, float>) _resourcesSystem->Float().Register(*this);
    else if constexpr (std::is_same_v<V, bool>) _resourcesSystem->Bool().Register(*this);
    else _resourcesSystem->String().Register(*this);
    scope_.spawn(FirstEvent(), "resource first event");
}

template <class V>
engine::async::Task<void> PrefsResource<V>::FirstEvent() {
    for (int i = 0; i < 3; ++i) co_await engine::async::next_frame();
    if (!OnResourceCountChanged.empty()) OnResourceCountChanged(_currentValue);
}

// The resource list that ResourceType is generated from (the game never reads it).
struct ResourceElement {
    std::string name;
    NLOHMANN_DEFINE_TYPE_INTRUSIVE_WITH_DEFAULT(ResourceElement, name)
};
struct ResourcesSystemSettings : VelmoraSystemSettings<ResourcesSystemSettings> {
    static constexpr const char* kClassName = "ResourcesSystemSettings";
    std::vector<ResourceElement> elements{{"ProgressLevel"}, {"Xp"}};
    bool ValidateAll() const override {
        return valueChanged && ValidateStrings() && ValidateDuplicate();
    }
    bool ValidateStrings() const { return ValidateStringsBase(elements, [](const ResourceElement& e) -> const std::string& { return e.name; }); }
    bool ValidateDuplicate() const { return ValidateDuplicateBase(elements, [](const ResourceElement& e) -> const std::string& { return e.name; }); }
    NLOHMANN_DEFINE_TYPE_INTRUSIVE_WITH_DEFAULT(ResourcesSystemSettings, elements)
};

// The two resources of the progress system.
class Xp : public PrefsIntResource {
public:
    using PrefsIntResource::PrefsIntResource;
    ResourceType Type() const override { return defaults::Xp; }
    std::int32_t DefaultValue() const override { return 0; }
};
class ProgressLevel : public PrefsIntResource {
public:
    using PrefsIntResource::PrefsIntResource;
    ResourceType Type() const override { return defaults::ProgressLevel; }
    std::int32_t DefaultValue() const override { return 0; }
};

// Binds ProgressLevel, then Xp, as single instances made when the container starts, each under
// its class and what it implements (PrefsIntResource, the initialise step).
struct ProgressSystemResourcesInstaller {
    void InstallBindings(engine::di::Container& c) const {
        c.bind<ProgressLevel, PrefsIntResource, engine::di::Initializable>(
            [](engine::di::Container& c) { return std::make_unique<ProgressLevel>(c.try_resolve<ResourcesSystem>()); });
        c.bind<Xp, PrefsIntResource, engine::di::Initializable>(
            [](engine::di::Container& c) { return std::make_unique<Xp>(c.try_resolve<ResourcesSystem>()); });
    }
};

}  // namespace velmora
