// The temple and the bedroom: the pet meditates or sleeps, and while it does its sleep bar
// (Fatigue) recovers at the pet content's rest rate. The two exclude each other: starting one
// ends the other, as a pet can't meditate in its sleep.
#include "backend/game/areas.hpp"
#include "backend/game/pet.hpp"

namespace kivo::server {

void register_temple_area(Registry& r, const Content& content) {
    const auto rules = PetRules::from_content(content);

    // "True" or "False", bare text; answers whether the pet now meditates.
    r.add_rpc("rpcSetMeditatingState", [rules](RpcContext& ctx, std::string_view payload) -> std::string {
        if (payload != "True" && payload != "False")
            throw RpcError{3, "Expected \"True\" or \"False\""};
        const bool on = payload == "True";
        const auto now = ctx.now_unix();
        const auto was = read_pet(ctx.tx, rules, ctx.user_id, now).activity;
        if (on && was != PetActivity::Meditating)
            set_activity(ctx.tx, rules, ctx.user_id, now, PetActivity::Meditating);
        else if (!on && was == PetActivity::Meditating)
            set_activity(ctx.tx, rules, ctx.user_id, now, PetActivity::Awake);
        return on ? "true" : "false";
    });

    // No payload: toggles sleep and answers whether the pet now sleeps.
    r.add_rpc("rpcSetSleepingState", [rules](RpcContext& ctx, std::string_view payload) -> std::string {
        if (!payload.empty()) throw RpcError{3, "rpcSetSleepingState takes no payload"};
        const auto now = ctx.now_unix();
        const bool asleep = read_pet(ctx.tx, rules, ctx.user_id, now).activity == PetActivity::Sleeping;
        set_activity(ctx.tx, rules, ctx.user_id, now, asleep ? PetActivity::Awake : PetActivity::Sleeping);
        return asleep ? "false" : "true";
    });

    // No payload: whether the pet sleeps, so a client starting up shows the bed as it is.
    r.add_rpc("rpcGetSleepingState", [rules](RpcContext& ctx, std::string_view payload) -> std::string {
        if (!payload.empty()) throw RpcError{3, "rpcGetSleepingState takes no payload"};
        return read_pet(ctx.tx, rules, ctx.user_id, ctx.now_unix()).activity == PetActivity::Sleeping ? "true" : "false";
    }, {Auth::Session, Access::Read});
}

}  // namespace kivo::server
