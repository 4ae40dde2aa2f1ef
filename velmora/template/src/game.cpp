/*
 * Connects a star button and a star counter to the services they need. install binds the services
 * in the container; the behaviours look theirs up in construct and test the pointers before use. A
 * click asks the rewards service for one star, while the counter reads the Stars resource and is
 * given its change event.
 */
#include "game.hpp"

#include <spdlog/spdlog.h>

#include "velmora/sound/sound_system.hpp"
#include "velmora/startup/startup.hpp"
#include "velmora/ui/screen.hpp"

namespace mygame {

void StarButton::on_click() {
    if (!rewards_) {
        spdlog::error("mygame: no RewardsSystem; start through the loading scene");
        return;
    }
    rewards_->GiveReward(velmora::RewardStruct(velmora::RewardType::StarReward, 1),
                         [] { spdlog::info("mygame: a star was given"); });
}

void StarCounter::start() {
    auto* counter = host().get<velmora::TextCounter>(object());
    if (!stars_ || !counter) {
        spdlog::error("mygame: StarCounter needs the Stars resource and a TextCounter on its object");
        return;
    }
    // The lambda copies this pointer instead of capturing this, so reading the value does not go
    // through the StarCounter.
    Stars* stars = stars_;
    counter->Initialize([stars] { return stars->Get(); }, stars->OnResourceCountChanged);
}

void install(engine::di::Container& c, engine::audio::Engine& audio) {
    velmora::VelmoraSystemsInstaller systems;
    systems.audioSources = velmora::AudioSources::Create(audio);
    systems.InstallBindings(c);
    velmora::ProgressSystemResourcesInstaller{}.InstallBindings(c);
    // The first type is the one StarCounter resolves; the resource itself is handed the
    // ResourcesSystem found in the same container.
    c.bind<Stars, velmora::PrefsIntResource, engine::di::Initializable>(
        [](engine::di::Container& c) { return std::make_unique<Stars>(c.try_resolve<velmora::ResourcesSystem>()); });
}

void register_behaviours(engine::behaviour::Behaviours& host) {
    using engine::behaviour::Behaviour;
    using engine::behaviour::Behaviours;
    host.register_type("StarButton", [](Behaviours& h, engine::scene::Object& o, const nlohmann::json&) -> Behaviour& {
        return h.add<StarButton>(o);
    });
    host.register_type("StarCounter", [](Behaviours& h, engine::scene::Object& o, const nlohmann::json&) -> Behaviour& {
        return h.add<StarCounter>(o);
    });
}

}  // namespace mygame
