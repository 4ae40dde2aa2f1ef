#pragma once
// The game's own pieces: a resource, two behaviours and the installer of its services.
#include "engine/audio/engine.hpp"
#include "engine/behaviour/behaviour.hpp"
#include "engine/di/container.hpp"
#include "velmora/generated/enums.hpp"  // this game's names, from assets/Settings
#include "velmora/progress/progress.hpp"
#include "velmora/resources/resources.hpp"

namespace mygame {

// The player's stars, kept in the preferences under "Stars".
struct Stars : velmora::PrefsIntResource {
    using velmora::PrefsIntResource::PrefsIntResource;
    velmora::ResourceType Type() const override { return velmora::ResourceType::Stars; }
    std::int32_t DefaultValue() const override { return 0; }
};

// On its button: each click gives a star through the rewards service.
class StarButton : public engine::behaviour::Behaviour, public engine::di::Injectable {
public:
    void construct(engine::di::Container& c) override { rewards_ = c.try_resolve<velmora::RewardsSystem>(); }

protected:
    void on_click() override;

private:
    velmora::RewardsSystem* rewards_ = nullptr;
};

// Beside a TextCounter: shows the stars.
class StarCounter : public engine::behaviour::Behaviour, public engine::di::Injectable {
public:
    void construct(engine::di::Container& c) override { stars_ = c.try_resolve<Stars>(); }

protected:
    void start() override;

private:
    Stars* stars_ = nullptr;
};

// The game's services: Velmora's, the progress resources and the stars.
void install(engine::di::Container& c, engine::audio::Engine& audio);
// Makes the game's behaviours available to its scene files.
void register_behaviours(engine::behaviour::Behaviours& host);

}  // namespace mygame
