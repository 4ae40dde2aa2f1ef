#pragma once
// Progress and rewards on the typed resources. ProgressSystem keeps the level and the XP in the
// ProgressLevel and Xp resources, raises the level while the XP covers the next requirement, and
// answers whether a GameFeatureType is unlocked. RewardsSystem adds reward amounts to the
// resources their RewardType maps to, plays an optional visualisation, then calls back.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/async/completion.hpp"
#include "engine/async/scope.hpp"
#include "engine/core/types.hpp"
#include "velmora/events/global_events.hpp"
#include "velmora/enums/enums.hpp"
#include "velmora/resources/resources.hpp"
#include "velmora/settings/settings_asset.hpp"

namespace engine::scene {
class Object;
}
namespace engine::tween {
class TweenManager;
}

namespace velmora {

struct ProgressLevelSetting {
    std::int32_t XpRequired = 0;  // XP to go from this level to the next
    NLOHMANN_DEFINE_TYPE_INTRUSIVE_WITH_DEFAULT(ProgressLevelSetting, XpRequired)
};
struct GameFeatureSetting {
    std::string Name;
    std::string Description;
    std::int32_t ProgressLevelRequired = 0;
    NLOHMANN_DEFINE_TYPE_INTRUSIVE_WITH_DEFAULT(GameFeatureSetting, Name, Description, ProgressLevelRequired)
};

struct ProgressSettings : VelmoraSystemSettings<ProgressSettings> {
    static constexpr const char* kClassName = "ProgressSettings";
    bool UseXP = false;
    bool OpenLevelsWithXP = false;
    bool ClearXPAfterEachLevel = false;
    std::vector<ProgressLevelSetting> levelSettings;
    std::vector<GameFeatureSetting> featureSettings;

    bool ValidateAll() const override { return valueChanged && ValidateStrings() && ValidateDuplicate(); }
    bool ValidateStrings() const { return ValidateStringsBase(featureSettings, [](auto& e) -> const std::string& { return e.Name; }); }
    bool ValidateDuplicate() const { return ValidateDuplicateBase(featureSettings, [](auto& e) -> const std::string& { return e.Name; }); }
    // First feature whose name hashes to the value; none (logged) otherwise.
    const GameFeatureSetting* GetFeatureSetting(GameFeatureType type) const;
    NLOHMANN_DEFINE_TYPE_INTRUSIVE_WITH_DEFAULT(ProgressSettings, UseXP, OpenLevelsWithXP, ClearXPAfterEachLevel,
                                                levelSettings, featureSettings)
};

class ProgressSystem {
public:
    ProgressSystem(GlobalEventsSystem& globalEventsSystem, ResourcesSystem& resourcesSystem);

    std::int32_t CurrentProgressLevel() const;
    void CurrentProgressLevel(std::int32_t level);
    std::int32_t CurrentXP() const;
    void CurrentXP(std::int32_t xp) { WriteXP(xp, true); }
    // levelSettings[level], none at or past the list's end (or for a negative level).
    const ProgressLevelSetting* NextLvlSetting() const;
    void AddXP(std::int32_t count) { CurrentXP(std::int32_t(std::uint32_t(CurrentXP()) + std::uint32_t(count))); }
    void OpenNextLevel() { CurrentProgressLevel(CurrentProgressLevel() + 1); }
    void CheckForNewLevel();
    // Throws std::runtime_error for a feature the settings do not list.
    bool FeatureIsUnlocked(GameFeatureType type) const;
    void UnlockAllLevels() { CurrentProgressLevel(999); }
    void ResetProgress();

    std::function<void(std::int32_t)> OnProgressLevelChanged;
    std::function<void(std::int32_t)> OnXPChanged;

private:
    const ProgressSettings& Settings() const;
    void CheckXP() const;
    void WriteXP(std::int32_t xp, bool checkLevel);
    GlobalEventsSystem& _globalEventsSystem;
    ResourcesSystem& _resourcesSystem;
};

struct RewardStruct {
    RewardType type{};
    float value = 0;
    RewardStruct() = default;
    // The amount is kept in [0, largest finite float]; not-a-number becomes 0.
    RewardStruct(RewardType t, float v)
        : type(t), value(v > 0 ? (v < std::numeric_limits<float>::max() ? v : std::numeric_limits<float>::max()) : 0.f) {}
};

struct RewardElement {
    std::string name;
    ResourceType resourceType{};
    std::string sprite;  // sprite resource path of the icon
};
void from_json(const nlohmann::json& j, RewardElement& e);  // "resourceType" by member name

struct RewardsSystemSettings : VelmoraSystemSettings<RewardsSystemSettings> {
    static constexpr const char* kClassName = "RewardsSystemSettings";
    std::vector<RewardElement> rewards;
    bool ValidateAll() const override { return valueChanged && ValidateStrings() && ValidateDuplicate(); }
    bool ValidateStrings() const { return ValidateStringsBase(rewards, [](auto& e) -> const std::string& { return e.name; }); }
    bool ValidateDuplicate() const { return ValidateDuplicateBase(rewards, [](auto& e) -> const std::string& { return e.name; }); }
    ResourceType GetResourceType(RewardType type) const;
    // The icon's sprite path; empty (logged) when no reward matches.
    std::string GetSprite(RewardType type) const;
    friend void from_json(const nlohmann::json& j, RewardsSystemSettings& s) {
        s.rewards = j.value("rewards", std::vector<RewardElement>{});
    }
};

// A designer-made bundle of rewards, an asset of its own in the settings folder:
// RewardConfigurations/<Name>.json = {"rewardStructures": [{"type": "CoinsReward", "value": 5}, ...]}.
struct RewardConfiguration {
    static constexpr const char* kFolder = "RewardConfigurations";
    std::string name;
    std::vector<RewardStruct> rewardStructures;

    // Reads RewardConfigurations/<name>.json; none, with one error naming the file (and the
    // entry), when the name is not a valid asset name or the file is missing or not valid.
    static std::shared_ptr<const RewardConfiguration> Load(std::string_view name);
    // Every entry names a reward type (a RewardType member other than None) and an amount that
    // is a finite number of at least 0; throws std::invalid_argument naming the entry otherwise.
    static RewardConfiguration FromJson(const nlohmann::json& j, std::string name = "RewardConfiguration");
};

class IRewardVisualization {
public:
    virtual ~IRewardVisualization() = default;
    virtual engine::async::Task<void> Invoke() = 0;
};

class RewardsSystem {
public:
    using Callback = std::function<void()>;
    using Visualization = std::shared_ptr<IRewardVisualization>;

    explicit RewardsSystem(ResourcesSystem& resourcesSystem) : _resourcesSystem(resourcesSystem) {}

    // Credits at once, then plays the visualisation and calls back on later frames.
    void GiveReward(std::vector<RewardStruct> rewards, Callback onComplete = {}, Visualization visualization = {});
    void GiveReward(RewardStruct reward, Callback onComplete = {}, Visualization visualization = {}) {
        GiveReward(std::vector<RewardStruct>{reward}, std::move(onComplete), std::move(visualization));
    }
    void GiveReward(const RewardConfiguration& c, Callback onComplete = {}, Visualization visualization = {}) {
        GiveReward(c.rewardStructures, std::move(onComplete), std::move(visualization));
    }
    engine::async::Task<void> GiveRewardSequence(std::vector<RewardStruct> rewards, Callback onComplete, Visualization visualization);
    void AddResources(const std::vector<RewardStruct>& rewards);

private:
    const RewardsSystemSettings& Settings() const;
    ResourcesSystem& _resourcesSystem;
    engine::async::Scope scope_;
};

// The stock visualisation: the icon fades in, rises by its own height, fades out. If the icon's
// scene unloads (or its parent is destroyed) meanwhile, the visualisation ends there.
class DefaultVisualizationReward : public IRewardVisualization {
public:
    static constexpr const char* DEFAULT_IMAGE_NAME = "Reward";
    static constexpr double FADE_DURATION = 0.2;
    static constexpr double DESTROY_DELAY = 0.1;

    DefaultVisualizationReward(RewardType rewardType, engine::scene::Object& parent, float duration, engine::Vec3 startPosition,
                               float scale, engine::tween::TweenManager& tweens);
    ~DefaultVisualizationReward() override;
    engine::async::Task<void> Invoke() override;
    engine::scene::Object& CreateImage();
    void DestroyImage();
    // The icon while it is shown; none before, after, and once its scene went.
    engine::scene::Object* Image() const;

private:
    struct Shown {
        engine::scene::Object* image = nullptr;
        engine::tween::TweenManager* tweens = nullptr;
        engine::async::Completion<> done;
    };
    struct Guard;
    static engine::async::Task<void> Show(std::shared_ptr<Shown> state, float duration);
    static void Destroy(Shown& state);

    std::string _sprite;
    engine::scene::Object* _parent;
    float _duration;
    engine::Vec3 _startPosition;
    float _scale;
    engine::tween::TweenManager& tweens_;
    std::shared_ptr<Shown> state_;
    engine::Vec2 _defaultSizeDelta{100, 100};
    engine::Color _defaultColor{1, 1, 1, 0};
};

}  // namespace velmora
