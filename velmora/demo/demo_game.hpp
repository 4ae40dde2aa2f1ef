#pragma once
// The demo game's own pieces: its coin resource, and the behaviour that runs its one screen.
#include <string_view>

#include "engine/behaviour/behaviour.hpp"
#include "engine/di/container.hpp"
#include "velmora/resources/resources.hpp"
#include "velmora/generated/enums.hpp"  // the demo's names (assets/velmora-demo/Settings)

namespace engine::audio {
class Engine;
}
namespace engine::tween {
class TweenManager;
}
namespace engine::scene {
class Object;
}

namespace velmora {
class ProgressSystem;
class RewardsSystem;
class SoundSystem;
class TextCounter;
}  // namespace velmora

namespace velmora_demo {

struct Coins : velmora::PrefsIntResource {
    using velmora::PrefsIntResource::PrefsIntResource;
    velmora::ResourceType Type() const override { return velmora::ResourceType::Coins; }
    std::int32_t DefaultValue() const override { return 0; }
};

// Binds the framework's services, the progress resources and the coins.
void install(engine::di::Container& c, engine::audio::Engine& audio);

class DemoGame : public engine::behaviour::Behaviour, public engine::di::Injectable {
public:
    explicit DemoGame(engine::tween::TweenManager* tweens) : tweens_(tweens) {}
    void construct(engine::di::Container& c) override;
    // A click on a widget of the demo screen.
    void OnClick(std::string_view widget);

protected:
    void start() override;
    void update() override;
    void on_destroy() override;

private:
    engine::scene::Object* find(std::string_view path) const;
    void refresh_progress();
    void refresh_switches();

    engine::tween::TweenManager* tweens_;
    velmora::ProgressSystem* progress_ = nullptr;
    velmora::RewardsSystem* rewards_ = nullptr;
    velmora::SoundSystem* sound_ = nullptr;
    velmora::ResourcesSystem* resources_ = nullptr;
    Coins* coins_ = nullptr;
    int combo_ = 0;
    double since_xp_ = 10, badge_left_ = 0;
};

}  // namespace velmora_demo
