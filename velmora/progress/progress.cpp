#include "velmora/progress/progress.hpp"

#include <fmt/format.h>

#include "engine/async/scheduler.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/scene.hpp"
#include "engine/scene/sprite.hpp"
#include "engine/tween/tween.hpp"
#include "velmora/debug/debug_system.hpp"
#include "velmora/resources/name_hash.hpp"

namespace velmora {

namespace {
template <class S>
const S& settings_or_default(const char* service) {
    if (const S* s = S::Instance()) return *s;
    // The service stays usable on defaults instead of failing on every call; said once.
    static const S fallback;
    static bool said = false;
    if (!said) {
        said = true;
        DebugSystem::LogError(fmt::format("[{}] - {} is missing; default settings are used", service, S::ResourcePath()));
    }
    return fallback;
}
}  // namespace

// ---------------------------------------------------------------- progress

const GameFeatureSetting* ProgressSettings::GetFeatureSetting(GameFeatureType type) const {
    for (auto& f : featureSettings)
        if (name_hash(f.Name) == static_cast<std::int32_t>(type)) return &f;
    DebugSystem::LogError(fmt::format("[ProgressSettings] - Не найдена фича типа {}!", member_name(type)));
    return nullptr;
}

ProgressSystem::ProgressSystem(GlobalEventsSystem& g, ResourcesSystem& r) : _globalEventsSystem(g), _resourcesSystem(r) {}

const ProgressSettings& ProgressSystem::Settings() const { return settings_or_default<ProgressSettings>("ProgressSystem"); }

void ProgressSystem::CheckXP() const {
    if (Settings().UseXP) return;
    DebugSystem::LogError(
        "[ProgressSystem] - В настройках системы прогресса отключено использование XP, но произошел запрос на использование "
        "его или связанных с ним настроек! Включите использование XP, либо не используйте его в коде!");
}

std::int32_t ProgressSystem::CurrentProgressLevel() const { return _resourcesSystem.Int().Get(ResourceType::ProgressLevel); }

void ProgressSystem::CurrentProgressLevel(std::int32_t level) {
    if (level == CurrentProgressLevel()) return;
    _resourcesSystem.Int().Set(ResourceType::ProgressLevel, level);
    if (OnProgressLevelChanged) OnProgressLevelChanged(CurrentProgressLevel());
    _globalEventsSystem.Invoke(GlobalEventType::ProgressLevelChanged);
}

std::int32_t ProgressSystem::CurrentXP() const {
    CheckXP();
    return _resourcesSystem.Int().Get(ResourceType::Xp);
}

void ProgressSystem::WriteXP(std::int32_t xp, bool checkLevel) {
    CheckXP();
    if (xp == _resourcesSystem.Int().Get(ResourceType::Xp)) return;
    _resourcesSystem.Int().Set(ResourceType::Xp, xp);
    if (OnXPChanged) OnXPChanged(_resourcesSystem.Int().Get(ResourceType::Xp));
    _globalEventsSystem.Invoke(GlobalEventType::XPChanged);
    if (checkLevel && Settings().OpenLevelsWithXP) CheckForNewLevel();
}

const ProgressLevelSetting* ProgressSystem::NextLvlSetting() const {
    CheckXP();
    const auto& levels = Settings().levelSettings;
    const std::int32_t level = CurrentProgressLevel();
    if (level < 0 || std::size_t(level) >= levels.size()) return nullptr;
    return &levels[std::size_t(level)];
}

void ProgressSystem::CheckForNewLevel() {
    CheckXP();
    for (;;) {
        const ProgressLevelSetting* next = NextLvlSetting();
        if (!next) return;
        const std::int32_t required = next->XpRequired;
        const std::int32_t xp = CurrentXP();
        if (xp < required) return;
        if (Settings().ClearXPAfterEachLevel) WriteXP(std::int32_t(std::uint32_t(xp) - std::uint32_t(required)), false);
        CurrentProgressLevel(CurrentProgressLevel() + 1);
    }
}

bool ProgressSystem::FeatureIsUnlocked(GameFeatureType type) const {
    const ProgressSettings& s = Settings();
    const GameFeatureSetting* f = s.GetFeatureSetting(type);
    if (!f) throw std::runtime_error(fmt::format("Не найдено фичи типа {} в настройках {}!", member_name(type), s.name));
    return CurrentProgressLevel() >= f->ProgressLevelRequired;
}

void ProgressSystem::ResetProgress() {
    CurrentProgressLevel(0);
    if (Settings().UseXP) CurrentXP(0);
}

// ---------------------------------------------------------------- rewards

void from_json(const nlohmann::json& j, RewardElement& e) {
    e.name = j.value("name", std::string());
    e.sprite = j.value("sprite", std::string());
    const auto t = j.value("resourceType", std::string("None"));
    e.resourceType = ResourceType::None;
    bool found = t == "None";
    for (ResourceType r : kResourceTypeMembers)
        if (member_name(r) == t) {
            e.resourceType = r;
            found = true;
        }
    if (!found) throw std::invalid_argument("reward \"" + e.name + "\": \"" + t + "\" is not a ResourceType");
}

ResourceType RewardsSystemSettings::GetResourceType(RewardType type) const {
    for (auto& r : rewards)
        if (name_hash(r.name) == static_cast<std::int32_t>(type)) return r.resourceType;
    DebugSystem::LogError(fmt::format("[RewardsSystemSettings] - A Reward with the {} type was not found", member_name(type)));
    return ResourceType::None;
}

std::string RewardsSystemSettings::GetSprite(RewardType type) const {
    for (auto& r : rewards)
        if (name_hash(r.name) == static_cast<std::int32_t>(type)) return r.sprite;
    DebugSystem::LogError(fmt::format("[RewardsSystemSettings] - A Reward with the {} type was not found", member_name(type)));
    return {};
}

const RewardsSystemSettings& RewardsSystem::Settings() const {
    return settings_or_default<RewardsSystemSettings>("RewardsSystem");
}

void RewardsSystem::GiveReward(std::vector<RewardStruct> rewards, Callback onComplete, Visualization visualization) {
    scope_.spawn(GiveRewardSequence(std::move(rewards), std::move(onComplete), std::move(visualization)), "reward");
}

void RewardsSystem::AddResources(const std::vector<RewardStruct>& rewards) {
    for (const RewardStruct& r : rewards) {
        const ResourceType type = Settings().GetResourceType(r.type);
        switch (_resourcesSystem.GetPrefsResourceType(type)) {
            case PrefsResourceType::Int:
                _resourcesSystem.Int().Add(type, std::int32_t(r.value));  // truncated toward zero
                break;
            case PrefsResourceType::Float:
                _resourcesSystem.Float().Add(type, r.value);
                break;
            default:
                VelmoraMessage("[RewardsSystem] - ",
                               fmt::format("The specified resource {} is not an Int or Float type resource", member_name(type)));
        }
    }
}

engine::async::Task<void> RewardsSystem::GiveRewardSequence(std::vector<RewardStruct> rewards, Callback onComplete,
                                                          Visualization visualization) {
    if (rewards.empty()) {
        DebugSystem::LogError("[RewardsSystem] - The reward structure does not contain any elements.");
    } else {
        AddResources(rewards);
        if (visualization) co_await visualization->Invoke();
        if (onComplete) onComplete();
        VelmoraMessage("[RewardsSystem] - ", "The reward was successfully awarded.");
    }
    co_await engine::async::next_frame();
}

DefaultVisualizationReward::DefaultVisualizationReward(RewardType rewardType, engine::scene::Object& parent, float duration,
                                                       engine::Vec3 startPosition, float scale, engine::tween::TweenManager& tweens)
    : _parent(&parent), _duration(duration), _startPosition(startPosition), _scale(scale), tweens_(tweens) {
    if (const auto* s = RewardsSystemSettings::Instance()) _sprite = s->GetSprite(rewardType);
    else DebugSystem::LogError("[RewardsSystem] - " + RewardsSystemSettings::ResourcePath() + " is missing; the reward has no icon");
}

engine::scene::Object& DefaultVisualizationReward::CreateImage() {
    engine::scene::Object& o = _parent->add_child(DEFAULT_IMAGE_NAME);
    o.position = {0, 0, 0};
    o.rect.size = _defaultSizeDelta;
    engine::scene::Image img;
    img.color = _defaultColor;
    img.raycast_target = false;
    img.preserve_aspect = true;
    if (!_sprite.empty()) img.sprite = engine::scene::load_sprite(_sprite);
    o.image = img;
    o.set_world_position(_startPosition);
    o.scale = {_scale, _scale, _scale};
    _image = &o;
    return o;
}

engine::async::Task<void> DefaultVisualizationReward::Invoke() {
    engine::scene::Object* o = &CreateImage();
    auto seq = tweens_.sequence(o);
    auto alpha = [o] { return o->image->alpha(); };
    auto set_alpha = [o](float a) { o->image->set_alpha(a); };
    seq->append(tweens_.to<float>(o, alpha, set_alpha, 1.f, FADE_DURATION));
    const float rise_to = o->position.y + o->rect.size.y;
    seq->join(tweens_.to<float>(o, [o] { return o->position.y; }, [o](float y) { o->position.y = y; }, rise_to, _duration));
    seq->append(tweens_.to<float>(o, alpha, set_alpha, 0.f, FADE_DURATION));
    co_await engine::async::delay(_duration + 2 * FADE_DURATION);
    DestroyImage();
}

void DefaultVisualizationReward::DestroyImage() {
    engine::scene::Object* o = std::exchange(_image, nullptr);
    if (!o) return;
    tweens_.kill_target(o);
    o->set_active(false);
    auto later = [](engine::scene::Object* o) -> engine::async::Task<void> {
        co_await engine::async::delay(DESTROY_DELAY);
        o->destroy();
    };
    if (auto* s = o->scene()) s->scope().spawn(later(o), "reward icon");
    else o->destroy();
}

}  // namespace velmora
