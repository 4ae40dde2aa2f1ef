#pragma once
// The player's level in the top bar. The XP total is the server's (rpcGetProgress): each reply is
// written to the Xp resource through ProgressSystem, which turns it into the level by
// ProgressSettings; a level gained after the first reading plays RewardsSystem's visualisation
// on the badge with its chime. Nothing here adds XP of its own.
#include <cstdint>
#include <memory>

#include "client/meta/progress_systems.hpp"
#include "engine/async/scope.hpp"

namespace engine::scene {
class Object;
class Scene;
}  // namespace engine::scene
namespace kivo::server {
class NakamaConnection;
}
namespace engine::tween {
class TweenManager;
}
namespace velmora {
class ProgressSystem;
class DefaultVisualizationReward;
class RewardsSystem;
class SoundSystem;
}  // namespace velmora

namespace kivo::core {

class ProgressView final : public meta::ProgressReader {
public:
    // Either system may be missing (the view then shows nothing); the badge is Game/TopBar/Level, shown with the living room.
    ProgressView(engine::scene::Scene& scene, server::NakamaConnection& nakama, velmora::ProgressSystem* progress,
                 velmora::RewardsSystem* rewards, velmora::SoundSystem* sound, engine::tween::TweenManager& tweens);
    ~ProgressView() override;

    // Asks the server once; an ask while one is on its way is folded into it.
    void Refresh() override;
    // Writes a server total into the progress system and shows it.
    void Apply(std::int64_t total_xp);
    // Each frame: the badge shows with the living room only (the top bar is every room's).
    void Update() override;

private:
    engine::async::Task<void> Read();
    // The total the progress system holds now: the requirements of the levels passed plus the XP.
    std::int64_t HeldTotal() const;
    void Show();

    engine::scene::Scene& scene_;
    server::NakamaConnection& nakama_;
    velmora::ProgressSystem* progress_;
    velmora::RewardsSystem* rewards_;
    velmora::SoundSystem* sound_;
    engine::tween::TweenManager& tweens_;
    engine::scene::Object* badge_ = nullptr;
    engine::scene::Object* room_ = nullptr;
    bool reading_ = false, again_ = false, applied_ = false;
    engine::async::Scope scope_;
};

}  // namespace kivo::core
