/*
 * Stores the level and XP in ResourcesSystem, announces their changes, and turns reward lists into
 * resource amounts with an optional icon animation. An XP write can lead into CheckForNewLevel,
 * which raises the level one step at a time through the same setter, so handlers hear of each
 * step. GiveReward adds the resources first and then waits for the visualisation. That wait and
 * the coroutine watching the icon in its scene share one Shown state, whose completion must be set
 * on every exit or the reward would never finish.
 */
#include "velmora/progress/progress.hpp"

#include <cmath>

#include <fmt/format.h>

#include "engine/async/completion.hpp"
#include "engine/async/scheduler.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/scene.hpp"
#include "engine/scene/sprite.hpp"
#include "engine/settings/settings.hpp"
#include "engine/tween/tween.hpp"
#include "velmora/debug/debug_system.hpp"
#include "velmora/resources/name_hash.hpp"

namespace velmora {

namespace {
// The statics exist once per S, so each settings type is reported once. Instance() is asked on
// every call, so settings that turn up later are used from then on.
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

// Only reports the misuse; the callers carry on and read or write XP all the same.
void ProgressSystem::CheckXP() const {
    if (Settings().UseXP) return;
    DebugSystem::LogError(
        "[ProgressSystem] - В настройках системы прогресса отключено использование XP, но произошел запрос на использование "
        "его или связанных с ним настроек! Включите использование XP, либо не используйте его в коде!");
}

std::int32_t ProgressSystem::CurrentProgressLevel() const { return _resourcesSystem.Int().Get(defaults::ProgressLevel); }

void ProgressSystem::CurrentProgressLevel(std::int32_t level) {
    if (level == CurrentProgressLevel()) return;
    // The value is stored before anyone is told, so the callback and the global event's handlers
    // already read the new level. An unchanged level has returned above and raises nothing.
    _resourcesSystem.Int().Set(defaults::ProgressLevel, level);
    if (OnProgressLevelChanged) OnProgressLevelChanged(CurrentProgressLevel());
    _globalEventsSystem.Invoke(defaults::ProgressLevelChanged);
}

std::int32_t ProgressSystem::CurrentXP() const {
    CheckXP();
    return _resourcesSystem.Int().Get(defaults::Xp);
}

void ProgressSystem::WriteXP(std::int32_t xp, bool checkLevel) {
    CheckXP();
    if (xp == _resourcesSystem.Int().Get(defaults::Xp)) return;
    _resourcesSystem.Int().Set(defaults::Xp, xp);
    if (OnXPChanged) OnXPChanged(_resourcesSystem.Int().Get(defaults::Xp));
    _globalEventsSystem.Invoke(defaults::XPChanged);
    // CheckForNewLevel passes checkLevel as false when it deducts XP, because its own loop goes on
    // checking; true there would nest one check inside another.
    if (checkLevel && Settings().OpenLevelsWithXP) CheckForNewLevel();
}

const ProgressLevelSetting* ProgressSystem::NextLvlSetting() const {
    CheckXP();
    const auto& levels = Settings().levelSettings;
    const std::int32_t level = CurrentProgressLevel();
    // The current level is the index of the setting for the next one. With three settings, level 0
    // uses entry 0 and level 3 has none left, which gives null. The negative test comes first
    // because the cast would turn -1 into a huge index.
    if (level < 0 || std::size_t(level) >= levels.size()) return nullptr;
    return &levels[std::size_t(level)];
}

// One large gain can open several levels. With requirements 100 and 150 and 260 XP, clearing
// leaves 160 and then 10, ending at level 2. Without clearing, XP stays 260 and is compared with
// both figures, so the requirements then act as totals.
void ProgressSystem::CheckForNewLevel() {
    CheckXP();
    for (;;) {
        const ProgressLevelSetting* next = NextLvlSetting();
        if (!next) return;
        const std::int32_t required = next->XpRequired;
        const std::int32_t xp = CurrentXP();
        if (xp < required) return;
        // XP is paid before the level rises, so handlers of the level change see what is left. The
        // subtraction is done unsigned because a negative requirement could overflow a signed one,
        // which is undefined behaviour.
        if (Settings().ClearXPAfterEachLevel) WriteXP(std::int32_t(std::uint32_t(xp) - std::uint32_t(required)), false);
        CurrentProgressLevel(CurrentProgressLevel() + 1);
    }
}

bool ProgressSystem::FeatureIsUnlocked(GameFeatureType type) const {
    const ProgressSettings& s = Settings();
    const GameFeatureSetting* f = s.GetFeatureSetting(type);
    // Unlike a feature that is still locked, an unknown one is an error for the caller: it is
    // logged by GetFeatureSetting and then thrown here.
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
    const auto r = member_by_name<ResourceType>(t);
    // A missing resourceType falls back to None and is accepted, while a name that matches no
    // member is refused.
    if (!r) throw std::invalid_argument("reward \"" + e.name + "\": \"" + t + "\" is not a ResourceType");
    e.resourceType = *r;
}

// Accepts all or nothing: the first bad entry throws, and its index is in the message. The
// messages leave out the file, which Load puts in front.
RewardConfiguration RewardConfiguration::FromJson(const nlohmann::json& j, std::string name) {
    RewardConfiguration c;
    c.name = std::move(name);
    if (!j.is_object()) throw std::invalid_argument("must be a JSON object");
    auto list = j.find("rewardStructures");
    if (list == j.end() || !list->is_array()) throw std::invalid_argument("\"rewardStructures\" must be a list");
    for (std::size_t i = 0; i < list->size(); ++i) {
        const nlohmann::json& e = (*list)[i];
        const std::string entry = "rewardStructures[" + std::to_string(i) + "]";
        if (!e.is_object()) throw std::invalid_argument(entry + " must be an object");
        auto type = e.find("type");
        if (type == e.end() || !type->is_string()) throw std::invalid_argument(entry + " has no text \"type\"");
        const auto t = member_by_name<RewardType>(type->get<std::string>());
        // The value 0 is None, a declared member that the name lookup would accept, so it is
        // refused separately.
        if (!t || *t == RewardType{})
            throw std::invalid_argument(entry + " type \"" + type->get<std::string>() + "\" is not a reward of RewardsSystemSettings");
        auto value = e.find("value");
        if (value == e.end() || !value->is_number()) throw std::invalid_argument(entry + " has no number \"value\"");
        const double v = value->get<double>();
        // Checked as a double before narrowing: 1e39 is finite but above the largest float, about
        // 3.4e38, so it is rejected here.
        if (!std::isfinite(v) || v < 0 || v > std::numeric_limits<float>::max())
            throw std::invalid_argument(entry + " value " + value->dump() + " is not an amount of at least 0");
        c.rewardStructures.emplace_back(*t, float(v));
    }
    return c;
}

std::shared_ptr<const RewardConfiguration> RewardConfiguration::Load(std::string_view name) {
    const std::string asset = std::string(kFolder) + "/" + std::string(name);
    // Letters and digits only: the name is part of a path.
    if (!valid_name(name)) {
        DebugSystem::LogError(fmt::format("[RewardConfiguration] - \"{}\" is not an asset name (a letter, then letters and digits)", name));
        return nullptr;
    }
    const std::string where = engine::settings::path_of(asset).string();
    auto j = engine::settings::load(asset);
    if (!j) {
        DebugSystem::LogError(fmt::format("[RewardConfiguration] - {} is missing or unreadable", where));
        return nullptr;
    }
    // Every parsing failure ends as a log line and a null result, so callers have one case to test
    // for.
    try {
        return std::make_shared<const RewardConfiguration>(FromJson(*j, std::string(name)));
    } catch (const std::exception& e) {
        DebugSystem::LogError(fmt::format("[RewardConfiguration] - {}: {}", where, e.what()));
        return nullptr;
    }
}

ResourceType RewardsSystemSettings::GetResourceType(RewardType type) const {
    for (auto& r : rewards)
        if (name_hash(r.name) == static_cast<std::int32_t>(type)) return r.resourceType;
    DebugSystem::LogError(fmt::format("[RewardsSystemSettings] - A Reward with the {} type was not found", member_name(type)));
    return ResourceType{};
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
    // Returns without waiting for the reward; the sequence belongs to scope_, and the arguments
    // are moved into it.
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

// The parameters are taken by value so that they live in the coroutine's frame across its
// suspensions; references to the caller's data could dangle. Resources are added before the first
// wait, so they are already granted if the sequence is dropped during the animation. An empty list
// is logged and onComplete is not called.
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
    : _parent(&parent), _duration(duration), _startPosition(startPosition), _scale(scale), tweens_(tweens),
      state_(std::make_shared<Shown>()) {
    // The sprite name is looked up once, here. If it stays empty, CreateImage still makes the
    // image but loads no sprite.
    if (const auto* s = RewardsSystemSettings::Instance()) _sprite = s->GetSprite(rewardType);
    else DebugSystem::LogError("[RewardsSystem] - " + RewardsSystemSettings::ResourcePath() + " is missing; the reward has no icon");
}

DefaultVisualizationReward::~DefaultVisualizationReward() = default;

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
    // Show and Destroy reach the icon through this shared state rather than through the
    // visualisation object.
    state_->image = &o;
    state_->tweens = &tweens_;
    return o;
}

engine::scene::Object* DefaultVisualizationReward::Image() const { return state_->image; }

namespace {
// The icon, or its parent or scene, may go while it is on screen (its scene unloads): the part of
// the visualisation that touches it runs in that scene's scope, so it dies with the scene, and
// looks every frame whether one of its objects was destroyed.
bool gone(const engine::scene::Object* o) {
    for (; o; o = o->parent())
        if (o->destroyed()) return true;
    return false;
}
}  // namespace

// Ends the waiting visualisation whichever way the shown part ends (finished, or its scene's scope
// cleared with the scene), and forgets an icon that is going with its scene.
struct DefaultVisualizationReward::Guard {
    std::shared_ptr<Shown> state;
    ~Guard() {
        // After a normal end Destroy has already emptied image and nothing is left to kill. When
        // the scope is cleared, the frame's destruction runs this instead, and the tweens must
        // stop before the object they write to is freed.
        if (engine::scene::Object* o = std::exchange(state->image, nullptr); o && state->tweens) state->tweens->kill_target(o);
        state->done.set_value();
    }
};

engine::async::Task<void> DefaultVisualizationReward::Show(std::shared_ptr<Shown> state, float duration) {
    Guard guard{state};
    engine::async::Scheduler& clock = engine::async::Scheduler::main();
    // The time allowed is the sum of the three tweens' durations, so it covers the sequence
    // however they overlap. A duration of 2 with fades of 0.5 would give 3.
    const double until = clock.game_time() + duration + 2 * FADE_DURATION;
    while (state->image && clock.game_time() < until) {
        co_await engine::async::next_frame();
        // image is tested again because DestroyImage may have emptied it during the wait.
        if (state->image && gone(state->image)) {
            DebugSystem::LogWarning("[RewardsSystem] - the reward icon went before its visualisation ended");
            state->tweens->kill_target(state->image);
            state->image = nullptr;  // freed with its parent; nothing more to do with it
        }
    }
    Destroy(*state);
}

void DefaultVisualizationReward::Destroy(Shown& state) {
    // Taking the pointer out makes a second call do nothing, as when Show ends after DestroyImage.
    engine::scene::Object* o = std::exchange(state.image, nullptr);
    if (!o) return;
    state.tweens->kill_target(o);
    // The icon disappears at once, while the object itself is kept until DESTROY_DELAY has passed.
    o->set_active(false);
    engine::scene::Scene* s = o->scene();
    // Without a scene there is no scope to run the delayed part, so the object is destroyed
    // immediately.
    if (!s) {
        o->destroy();
        return;
    }
    // The object is a parameter, not a capture: captures live in the lambda, which is gone once
    // Destroy returns, while parameters are copied into the coroutine's frame.
    auto later = [](engine::scene::Object* o) -> engine::async::Task<void> {
        const double until = engine::async::Scheduler::main().game_time() + DESTROY_DELAY;
        while (engine::async::Scheduler::main().game_time() < until) {
            co_await engine::async::next_frame();
            if (gone(o)) co_return;  // already on its way with its parent
        }
        o->destroy();
    };
    s->scope().spawn(later(o), "reward icon");
}

engine::async::Task<void> DefaultVisualizationReward::Invoke() {
    engine::scene::Object* o = &CreateImage();
    auto seq = tweens_.sequence(o);
    // These callbacks hold a bare pointer, which is why every path that gives up the icon kills
    // its tweens first.
    auto alpha = [o] { return o->image->alpha(); };
    auto set_alpha = [o](float a) { o->image->set_alpha(a); };
    seq->append(tweens_.to<float>(o, alpha, set_alpha, 1.f, FADE_DURATION));
    // The icon rises by its own height from where CreateImage placed it: from y 10 with height 100
    // it goes to 110.
    const float rise_to = o->position.y + o->rect.size.y;
    seq->join(tweens_.to<float>(o, [o] { return o->position.y; }, [o](float y) { o->position.y = y; }, rise_to, _duration));
    seq->append(tweens_.to<float>(o, alpha, set_alpha, 0.f, FADE_DURATION));
    // Renewed before Show starts, so that this run waits on its own completion and not on one
    // already set by an earlier run.
    state_->done = engine::async::Completion<>();
    if (engine::scene::Scene* s = o->scene()) {
        // Show belongs to the scene while this coroutine belongs to the caller. If the scene
        // unloads, Show is dropped but its Guard still sets done, so the caller resumes and the
        // reward can complete.
        s->scope().spawn(Show(state_, _duration), "reward visualisation");
        co_await state_->done;
    } else {
        co_await Show(state_, _duration);  // a parent outside any scene: nothing unloads under it
    }
}

// Ends the display early: with image emptied, Show leaves its loop at the next test and the
// waiting Invoke resumes.
void DefaultVisualizationReward::DestroyImage() { Destroy(*state_); }

}  // namespace velmora
