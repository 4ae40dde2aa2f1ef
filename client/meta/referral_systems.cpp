/*
 * Serves the referral panel: clicks either copy the player's link to the clipboard or mark the
 * panel for a refresh. The refresh is picked up by UpdateReferalRankSystem, which removes the
 * mark, asks the server for the number of invited players and writes the count and its rank title
 * into the panel. Both server calls are coroutines, so the click and the run return without
 * waiting for the answer.
 */
#include "client/meta/referral_systems.hpp"

#include <string>

#include <spdlog/spdlog.h>

#include "client/meta/referral_components.hpp"
#include "client/server/nakama_connection.hpp"
#include "engine/net/reply.hpp"
#include "engine/platform/clipboard.hpp"
#include "engine/scene/object.hpp"

namespace kivo::meta {

using engine::ecs::Entity;
using engine::ecs::Include;
using engine::ecs::Systems;
using engine::ecs::World;

// The first matching bound wins and each upper bound is exclusive: 9 gives "Friendly", 10 gives
// "Party-goer" and 100 gives "Party King". Zero has to be tested first, or it would fall under the
// n < 10 case.
const char* referral_rank(std::int64_t n) noexcept {
    if (n == 0) return "The beginning of the way";
    if (n < 10) return "Friendly";  // negative counts too
    if (n < 25) return "Party-goer";
    if (n < 50) return "Own guy";
    if (n < 100) return "Celebrity";
    return "Party King";
}

// ---------------------------------------------------------------- 15 InputReferalSystem

void InputReferalSystem::init(Systems& s) {
    s_ = &s;
    on(engine::ecs::EventKind::Click, "UpdateReferalInfo", &InputReferalSystem::OnUpdateReferalInfo);
    on(engine::ecs::EventKind::Click, "OnGetReferalLink", &InputReferalSystem::OnGetReferalLink);
}

void InputReferalSystem::OnUpdateReferalInfo() {
    World& w = s_->world();
    auto& markers = w.pool<UpdateReferalInfoMarker>();
    for (Entity e : w.filter<Include<ReferalInfoComponent>>()) markers.add(e);
}

void InputReferalSystem::OnGetReferalLink() {
    engine::async::spawn(scope_, GetReferalLink(), "InputReferalSystem: referral link");
}

engine::async::Task<void> InputReferalSystem::GetReferalLink() {
    auto& nakama = s_->shared<server::NakamaConnection>();
    const std::string link = engine::net::read_text(co_await nakama.Rpc("rpcGetReferalLink"));
    engine::platform::set_clipboard_text(link);
    spdlog::info("InputReferalSystem: referral link copied to the clipboard");
}

// ---------------------------------------------------------------- 16 UpdateReferalRankSystem

void UpdateReferalRankSystem::run(Systems& s) {
    World& w = s.world();
    auto& marked = w.filter<Include<ReferalInfoComponent, UpdateReferalInfoMarker>>();
    if (marked.empty()) return;
    auto& markers = w.pool<UpdateReferalInfoMarker>();
    for (Entity e : marked) {
        // Removed before the request starts, so the next run does not send it again. A click
        // during the wait sets a new mark and leads to a fresh request.
        markers.del(e);
        engine::async::spawn(scope_, UpdateRank(&s, e), "UpdateReferalRankSystem: rank");
    }
}

engine::async::Task<void> UpdateReferalRankSystem::UpdateRank(Systems* s, Entity e) {
    auto& nakama = s->shared<server::NakamaConnection>();
    const auto n = engine::net::read_int(co_await nakama.Rpc("rpcGetReferalsCount"));
    spdlog::info("UpdateReferalRankSystem: {} invited -> \"{}\"", n, referral_rank(n));
    // Looked up after the wait rather than before it, because the entity may have lost its
    // component in the meantime and an earlier pointer could be stale.
    auto* info = s->world().pool<ReferalInfoComponent>().find(e);
    if (!info) co_return;
    if (info->CounReferalsDisplay && info->CounReferalsDisplay->text) info->CounReferalsDisplay->text->content = std::to_string(n);
    if (info->RankDisplay && info->RankDisplay->text) info->RankDisplay->text->content = referral_rank(n);
}

}  // namespace kivo::meta
