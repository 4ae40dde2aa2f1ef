// The temple and the bedroom: the pet meditates or sleeps, and while it does its sleep bar
// (Fatigue) recovers at the pet content's rest rate. The two exclude each other: starting one
// ends the other, as a pet can't meditate in its sleep.
#include <algorithm>
#include <string>

#include "backend/game/areas.hpp"
#include "backend/game/pet.hpp"
#include "backend/game/tutorial.hpp"

namespace kivo::server {

namespace {

// The countdown the temple shows: 120 s for every whole percent missing from the sleep bar.
constexpr std::int64_t kSecondsPerPercent = 120;

std::int64_t meditation_left(Transaction& tx, const PetRules& rules, std::string_view user_id, std::int64_t now) {
    if (read_pet(tx, rules, user_id, now).activity != PetActivity::Meditating) return 0;
    auto row = tx.query_one("SELECT ends_at FROM meditation WHERE user_id = ?", user_id);
    return row ? std::max<std::int64_t>(0, row->integer(0) - now) : 0;
}

}  // namespace

void register_temple_area(Registry& r, const Content& content) {
    const auto rules = PetRules::from_content(content);

    // When the countdown of a meditation ends, so a client signing in again shows what is left.
    r.add_migrations("temple", {
        "CREATE TABLE meditation ("
        " user_id TEXT PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,"
        " ends_at BIGINT NOT NULL)",
    });

    // "True" or "False", bare text; answers whether the pet now meditates. Pressed again while
    // meditating, the countdown starts over from the bar as it is now.
    r.add_rpc("rpcSetMeditatingState", [rules](RpcContext& ctx, std::string_view payload) -> std::string {
        if (payload != "True" && payload != "False")
            throw RpcError{3, "Expected \"True\" or \"False\""};
        const bool on = payload == "True";
        const auto now = ctx.now_unix();
        const auto pet = read_pet(ctx.tx, rules, ctx.user_id, now);
        if (on && pet.activity != PetActivity::Meditating)
            set_activity(ctx.tx, rules, ctx.user_id, now, PetActivity::Meditating);
        else if (!on && pet.activity == PetActivity::Meditating)
            set_activity(ctx.tx, rules, ctx.user_id, now, PetActivity::Awake);
        if (on) {
            const auto missing = 100 - shown(pet.bars[static_cast<std::size_t>(PetBar::Fatigue)]);
            ctx.tx.exec("INSERT INTO meditation (user_id, ends_at) VALUES (?, ?) "
                        "ON CONFLICT (user_id) DO UPDATE SET ends_at = excluded.ends_at",
                        ctx.user_id, now + std::max<std::int64_t>(0, missing) * kSecondsPerPercent);
            tutorial_task_done(ctx.tx, ctx.user_id, TutorialStep::Medetation);
        } else {
            ctx.tx.exec("DELETE FROM meditation WHERE user_id = ?", ctx.user_id);
        }
        return on ? "true" : "false";
    });

    // No payload: {"Meditating": bool, "SecondsLeft": n}, the countdown left of a meditation
    // (0 once it has run out, or when the pet stopped or fell asleep).
    r.add_rpc(
        "rpcGetMeditation",
        [rules](RpcContext& ctx, std::string_view payload) -> std::string {
            if (!payload.empty()) throw RpcError{3, "rpcGetMeditation takes no payload"};
            const auto now = ctx.now_unix();
            const bool on = read_pet(ctx.tx, rules, ctx.user_id, now).activity == PetActivity::Meditating;
            return std::string("{\"Meditating\":") + (on ? "true" : "false") +
                   ",\"SecondsLeft\":" + std::to_string(meditation_left(ctx.tx, rules, ctx.user_id, now)) + "}";
        },
        {Auth::Session, Access::Read});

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
