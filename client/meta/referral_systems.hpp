#pragma once
// The referral panel's systems, at their rows of the schedule:
//   15 InputReferalSystem       UI   "UpdateReferalInfo" marks the panel; "OnGetReferalLink" copies the link
//   16 UpdateReferalRankSystem  run  the number of invited players and the rank title
#include <cstdint>

#include "engine/async/scope.hpp"
#include "engine/async/task.hpp"
#include "engine/ecs/events.hpp"
#include "engine/ecs/systems.hpp"

namespace kivo::meta {

// The rank title for n invited players.
const char* referral_rank(std::int64_t n) noexcept;

class InputReferalSystem final : public engine::ecs::UiSystem {
public:
    void init(engine::ecs::Systems& s) override;
    void OnUpdateReferalInfo();
    void OnGetReferalLink();

private:
    engine::async::Task<void> GetReferalLink();
    engine::ecs::Systems* s_ = nullptr;
    engine::async::Scope scope_;
};

class UpdateReferalRankSystem final : public engine::ecs::System {
public:
    void run(engine::ecs::Systems& s) override;

private:
    engine::async::Task<void> UpdateRank(engine::ecs::Systems* s, engine::ecs::Entity e);
    engine::async::Scope scope_;
};

}  // namespace kivo::meta
