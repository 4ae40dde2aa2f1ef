#pragma once
// Settings assets of the framework's services: one JSON file per settings class at
// assets/Settings/<ClassName>.json (engine/settings). A settings class derives from
// StaticSettingsAsset<Self>, names itself in kClassName and reads its fields in from_json.
//
//   struct MySettings : velmora::StaticSettingsAsset<MySettings> {
//       static constexpr const char* kClassName = "MySettings";
//       int lives = 3;
//       friend void from_json(const nlohmann::json& j, MySettings& s) { s.lives = j.value("lives", 3); }
//   };
//   if (const MySettings* s = MySettings::Instance()) ...
#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "engine/settings/settings.hpp"
#include "velmora/settings/validation.hpp"

namespace velmora {

template <class T>
class StaticSettingsAsset {
public:
    // The cached settings, loaded on first use; none while the file is missing (looked up again on
    // every access) or is not these settings (a field of the wrong type: logged, counts as missing).
    static T* Instance() {
        if (!_instance) _instance = Load();
        return _instance.get();
    }
    // Replaces the cache (settings made in code, tests); none empties it.
    static void SetInstance(std::shared_ptr<T> settings) { _instance = std::move(settings); }
    // Forgets the cache, as when the loaded asset is destroyed; the next access loads again.
    static void Unload() { _instance.reset(); }
    static std::string ResourcePath() { return std::string("Settings/") + T::kClassName; }

    std::string name = T::kClassName;  // the asset's object name

private:
    static std::shared_ptr<T> Load() {
        auto j = engine::settings::load(T::kClassName);
        if (!j) return nullptr;
        try {
            auto t = std::make_shared<T>();
            from_json(*j, *t);
            return t;
        } catch (const std::exception& e) {
            spdlog::error("settings {}: not {} settings: {}", engine::settings::path_of(T::kClassName).string(),
                          T::kClassName, e.what());
            return nullptr;
        }
    }
    static inline std::shared_ptr<T> _instance;
};

// Base of the services' settings: the name validation that guards the generated enumerations.
template <class T>
class VelmoraSystemSettings : public StaticSettingsAsset<T> {
public:
    virtual ~VelmoraSystemSettings() = default;
    bool valueChanged = false;

    // valueChanged, then every validated list's strings and duplicate checks; stops at the first
    // false, so a freshly loaded asset never reports valid until something changed.
    virtual bool ValidateAll() const = 0;
    void ValueChanged() { valueChanged = true; }
    // The build's enumeration generator (velmora_enumgen) is this step here; at run time nothing.
    virtual void Save() {}

    template <class List, class Name>
    static bool ValidateStringsBase(const List& list, Name name) { return velmora::ValidateStringsBase(list, name); }
    template <class List, class Name>
    static bool ValidateDuplicateBase(const List& list, Name name) { return velmora::ValidateDuplicateBase(list, name); }
};

}  // namespace velmora
