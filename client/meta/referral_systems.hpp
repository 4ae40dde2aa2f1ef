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

class InputReferalSystem final : public ecs::UiSystem {
public:
    void init(ecs::Systems& s) override;
    void OnUpdateReferalInfo();
    void OnGetReferalLink();

private:
    async::Task<void> GetReferalLink();
    ecs::Systems* s_ = nullptr;
    async::Scope scope_;
};

class UpdateReferalRankSystem final : public ecs::System {
public:
    void run(ecs::Systems& s) override;

private:
    async::Task<void> UpdateRank(ecs::Systems* s, ecs::Entity e);
    async::Scope scope_;
};

}  // namespace kivo::meta
