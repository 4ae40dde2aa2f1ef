/*
 * Runs the demo's one screen by joining framework services to widgets found by path. install binds
 * the services into a container, construct fetches them from one, and start checks them, sets the
 * callbacks and paints the first state. After that OnClick turns widget names into service calls,
 * while progress changes come back through the callbacks and repaint the texts and the bar. update
 * only keeps time for the click combo and the bell badge.
 */
#include "velmora/demo/demo_game.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "engine/scene/scene.hpp"
#include "engine/scene/sprite.hpp"
#include "velmora/progress/progress.hpp"
#include "velmora/resources/name_hash.hpp"
#include "velmora/sound/sound_system.hpp"
#include "velmora/startup/startup.hpp"
#include "velmora/ui/screen.hpp"

namespace velmora_demo {

using namespace velmora;

void install(engine::di::Container& c, engine::audio::Engine& audio) {
    VelmoraSystemsInstaller systems;
    systems.audioSources = AudioSources::Create(audio);
    systems.InstallBindings(c);
    ProgressSystemResourcesInstaller{}.InstallBindings(c);
    c.bind<Coins>([](engine::di::Container& c) { return std::make_unique<Coins>(c.try_resolve<ResourcesSystem>()); });
}

void DemoGame::construct(engine::di::Container& c) {
    progress_ = c.try_resolve<ProgressSystem>();
    rewards_ = c.try_resolve<RewardsSystem>();
    sound_ = c.try_resolve<SoundSystem>();
    resources_ = c.try_resolve<ResourcesSystem>();
    coins_ = c.try_resolve<Coins>();
}

// Gives nullptr when the object is in no scene, so callers test the result before touching a
// widget.
engine::scene::Object* DemoGame::find(std::string_view path) const {
    return object().scene() ? object().scene()->find(path) : nullptr;
}

void DemoGame::start() {
    if (!progress_ || !rewards_ || !sound_ || !coins_) {
        spdlog::error("velmora-demo: the services are missing; start through the loading scene");
        return;
    }
    if (auto* o = find("Canvas/Safe/TopBar/CoinsText"))
        if (auto* counter = host().get<TextCounter>(*o)) {
            counter->FirstRefresh(coins_->Get());
            // The lambda copies the Coins pointer instead of capturing this, so the counter does
            // not depend on this behaviour staying alive.
            Coins* coins = coins_;
            counter->Initialize([coins] { return coins->Get(); }, coins_->OnResourceCountChanged);
        }
    progress_->OnProgressLevelChanged = [this](int level) {
        spdlog::info("velmora-demo: level {}", level);
        sound_->PlaySoundUnscaled(Sound::Coin);
        refresh_progress();
    };
    progress_->OnXPChanged = [this](int) { refresh_progress(); };
    sound_->PlayMusic(Music::Theme, true);
    refresh_progress();
    refresh_switches();
}

void DemoGame::on_destroy() {
    // Both callbacks capture this, so they must be cleared before the behaviour goes away;
    // otherwise a later progress change would call into a destroyed object.
    if (progress_) progress_->OnProgressLevelChanged = progress_->OnXPChanged = nullptr;
}

void DemoGame::refresh_progress() {
    const int level = progress_->CurrentProgressLevel();
    const int xp = progress_->CurrentXP();
    const auto* next = progress_->NextLvlSetting();
    if (auto* o = find("Canvas/Safe/TopBar/LevelText")) o->text->content = fmt::format("Level {}", level);
    if (auto* o = find("Canvas/Safe/TopBar/XpText"))
        o->text->content = next ? fmt::format("{} / {}", xp, next->XpRequired) : fmt::format("{} XP", xp);
    // With 60 experience and 120 required the fill is 0.5. A missing next level or a requirement
    // of zero gives a full bar, which also avoids dividing by zero.
    if (auto* o = find("Canvas/Safe/TopBar/XpBar/Fill"))
        o->image->fill_amount = next && next->XpRequired > 0 ? std::clamp(float(xp) / float(next->XpRequired), 0.f, 1.f) : 1.f;
    if (auto* o = find("Canvas/Safe/Garden")) {
        const auto garden = static_cast<GameFeatureType>(name_hash("Garden"));
        // FeatureIsUnlocked may throw; catching it here turns the failure into a label and keeps
        // it from leaving the refresh.
        try {
            o->text->content = progress_->FeatureIsUnlocked(garden) ? "Garden: open!" : "Garden: locked until level 2";
        } catch (const std::exception& e) {
            o->text->content = "Garden: not configured";
        }
    }
}

void DemoGame::refresh_switches() {
    if (auto* o = find("Canvas/Safe/MusicButton/Icon"))
        o->image->sprite = engine::scene::load_sprite(sound_->MusicOn() ? "UI/IconMusicOn" : "UI/IconMusicOff");
    if (auto* o = find("Canvas/Safe/SoundButton/Icon"))
        o->image->sprite = engine::scene::load_sprite(sound_->SoundOn() ? "UI/IconSoundOn" : "UI/IconSoundOff");
}

void DemoGame::OnClick(std::string_view widget) {
    if (!sound_ || !progress_) return;
    sound_->PlaySound(Sound::Click);
    if (widget == "CoinButton") {
        auto* button = find("Canvas/Safe/CoinButton");
        auto* layer = find("Canvas/Safe/Rewards");
        std::shared_ptr<IRewardVisualization> vis;
        // Without the button, the layer or a tween manager vis stays null, and the reward is given
        // all the same.
        if (button && layer && tweens_)
            vis = std::make_shared<DefaultVisualizationReward>(static_cast<RewardType>(name_hash("CoinsReward")), *layer, 0.8f,
                                                               button->world_position() + engine::Vec3{0, 60, 0}, 1.4f, *tweens_);
        rewards_->GiveReward(RewardStruct(static_cast<RewardType>(name_hash("CoinsReward")), 5),
                             [this] { sound_->PlaySoundUnscaled(Sound::Coin); }, vis);
    } else if (widget == "XpButton") {
        // A press within a second of the last one raises the step by two: 0, 2, 4. A slower press
        // starts again at 0, as does the first one, because since_xp_ begins at 10.
        combo_ = since_xp_ < 1.0 ? combo_ + 2 : 0;  // quick presses climb in pitch
        since_xp_ = 0;
        sound_->PlayComboSequenceSound(Sound::Coin, combo_);
        progress_->AddXP(60);
    } else if (widget == "BellButton") {
        badge_left_ = 1.5;  // the listener shows the badge; it hides itself again
    } else if (widget == "MusicButton") {
        sound_->MusicOn(!sound_->MusicOn());
        refresh_switches();
    } else if (widget == "SoundButton") {
        sound_->SoundOn(!sound_->SoundOn());
        refresh_switches();
    }
}

void DemoGame::update() {
    since_xp_ += host().delta();
    // The countdown runs only while positive, so the badge is hidden once, on the frame that takes
    // it to zero or below.
    if (badge_left_ > 0 && (badge_left_ -= host().delta()) <= 0)
        if (auto* o = find("Canvas/Safe/BellBadge")) o->set_active(false);
}

}  // namespace velmora_demo
