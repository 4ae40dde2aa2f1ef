/*
 * Reads the player's XP total from the server and brings the local progress system and the top bar
 * badge into line with it. Refresh starts a Read coroutine unless one is running, Read passes each
 * valid total to Apply, and Apply updates the progress system and calls Show to redraw. Update
 * stands apart from that path and only switches the badge on and off with the living room.
 */
#include "client/app/progress_view.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "client/server/nakama_connection.hpp"
#include "engine/net/reply.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/scene.hpp"
#include "engine/tween/tween.hpp"
#include "velmora/progress/progress.hpp"
#include "velmora/sound/sound_system.hpp"
#include "velmora/generated/enums.hpp"

namespace kivo::core {

namespace {
constexpr const char* kBadge = "Game/TopBar/Level";
constexpr float kRewardSeconds = 1.0f;
constexpr int kLevelUpSemitones = 7;  // the coin's chime a fifth higher: brighter than a purchase
}  // namespace

ProgressView::ProgressView(engine::scene::Scene& scene, server::NakamaConnection& nakama, velmora::ProgressSystem* progress,
                           velmora::RewardsSystem* rewards, velmora::SoundSystem* sound, engine::tween::TweenManager& tweens)
    : scene_(scene), nakama_(nakama), progress_(progress), rewards_(rewards), sound_(sound), tweens_(tweens), badge_(scene.find(kBadge)), room_(scene.find("Game/LivingRoom")) {
    if (!progress_) spdlog::warn("progress: no ProgressSystem; the level is not shown");
    Show();
}

ProgressView::~ProgressView() = default;

void ProgressView::Refresh() {
    if (!progress_) return;
    if (reading_) {
        again_ = true;
        return;
    }
    reading_ = true;
    scope_.spawn(Read(), "progress: read");
}

engine::async::Task<void> ProgressView::Read() {
    do {
        // Cleared before the request goes out, so an ask made during the wait survives to the loop
        // test. Three asks during one read bring a single repeat.
        again_ = false;
        try {
            const auto reply = engine::net::ReplyValue::parse(co_await nakama_.Rpc("rpcGetProgress"));
            const std::int64_t xp = reply["Xp"].as_int();
            // Apply narrows the total to 32 signed bits, so a larger one must stop here. The throw
            // lands in the catch below and leaves the level as it was.
            if (xp < 0 || xp > 2147483647) throw engine::net::ReplyError("Xp out of range: " + std::to_string(xp));
            Apply(xp);
        } catch (const std::exception& e) {
            spdlog::warn("progress: reading the XP failed: {}", e.what());
        }
    } while (again_);
    reading_ = false;
}

// Adds back the XP cleared at each level, to compare with the server's running total. With
// requirements 100 and 150, level 2 and 30 XP in hand, it gives 280. Needs a non-null progress_,
// which Apply checks first.
std::int64_t ProgressView::HeldTotal() const {
    std::int64_t total = progress_->CurrentXP();
    const auto* s = velmora::ProgressSettings::Instance();
    if (s && s->ClearXPAfterEachLevel) {
        const std::int32_t level = progress_->CurrentProgressLevel();
        for (std::int32_t i = 0; i < level && std::size_t(i) < s->levelSettings.size(); ++i)
            total += s->levelSettings[std::size_t(i)].XpRequired;
    }
    return total;
}

void ProgressView::Apply(std::int64_t total) {
    if (!progress_) return;
    const std::int32_t before = progress_->CurrentProgressLevel();
    const std::int64_t held = HeldTotal();
    const bool first = !applied_;
    applied_ = true;
    if (first || total < held) {
        // The first reading of a sign-in (another account may have played here) starts from zero.
        progress_->ResetProgress();
        progress_->CurrentXP(static_cast<std::int32_t>(total));
    } else if (total > held) {
        // Only the gain is added, because the current XP may count from the start of the level:
        // held 280 and total 300 turn 30 into 50. Equal totals write nothing.
        progress_->CurrentXP(static_cast<std::int32_t>(progress_->CurrentXP() + (total - held)));
    }
    const std::int32_t after = progress_->CurrentProgressLevel();
    if (after != before) spdlog::info("progress: level {} ({} XP)", after + 1, total);
    Show();
    // Several levels gained in one reply play one celebration.
    if (!first && after > before && rewards_ && badge_) {
        engine::scene::Object* icon = badge_->find("Icon");
        const engine::Vec3 at = (icon ? icon : badge_)->world_position();
        // The reward carries no amount: the XP came from the server; the badge celebrates the level.
        auto celebration = std::make_shared<velmora::DefaultVisualizationReward>(velmora::RewardType::XpReward, *badge_,
                                                                                 kRewardSeconds, at, 1.0f, tweens_);
        rewards_->GiveReward(velmora::RewardStruct(velmora::RewardType::XpReward, 0), {}, std::move(celebration));
        if (sound_) sound_->PlayComboSequenceSound(velmora::Sound::LevelUp, kLevelUpSemitones);
    }
}

void ProgressView::Update() {
    if (badge_ && progress_ && room_) {
        const bool on = room_->active_self();
        if (badge_->active_self() != on) badge_->set_active(on);
    }
}

void ProgressView::Show() {
    if (!badge_) return;
    if (!progress_) {
        badge_->set_active(false);
        return;
    }
    const std::int32_t level = progress_->CurrentProgressLevel();
    const std::int32_t xp = progress_->CurrentXP();
    const auto* next = progress_->NextLvlSetting();
    // Players count levels from 1.
    if (engine::scene::Object* t = badge_->find("Value"); t && t->text) t->text->content = std::to_string(level + 1);
    // 30 XP of a required 120 fills 0.25 of the bar. With no next level, or a requirement of zero,
    // it shows full and the division is skipped.
    if (engine::scene::Object* f = badge_->find("Bar/Fill"); f && f->image)
        f->image->fill_amount = next && next->XpRequired > 0 ? std::clamp(float(xp) / float(next->XpRequired), 0.f, 1.f) : 1.f;
}

}  // namespace kivo::core
