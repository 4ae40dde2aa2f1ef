// The tutorial area: the player's step, advanced one station at a time; each advance pays the
// station's coins here, since the client's own coin requests never reach the server.
#include "backend/game/tutorial.hpp"

#include <array>
#include <string>

#include <spdlog/spdlog.h>

#include "backend/game/areas.hpp"
#include "backend/game/pet.hpp"

namespace kivo::server {

namespace {

constexpr std::array<const char*, 5> kStepNames = {"Satiety", "Mood", "Train", "Medetation", "End"};
// Coins paid for leaving each station (by the step being left).
constexpr std::array<std::int64_t, 4> kStationReward = {50, 10, 25, 15};

std::string quoted(TutorialStep s) { return std::string("\"") + to_string(s) + "\""; }

}  // namespace

const char* to_string(TutorialStep s) noexcept { return kStepNames[static_cast<std::size_t>(s)]; }

TutorialStep tutorial_step(Transaction& tx, std::string_view user_id) {
    auto row = tx.query_one("SELECT step FROM tutorial WHERE user_id = ?", user_id);
    if (!row) return TutorialStep::Satiety;
    const auto v = row->integer(0);
    return v >= 0 && v <= 4 ? static_cast<TutorialStep>(v) : TutorialStep::End;
}

void register_tutorial_area(Registry& reg, const Content& content) {
    const PetRules pet = PetRules::from_content(content);
    reg.add_migrations("tutorial", {
        "CREATE TABLE tutorial ("
        " user_id TEXT PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,"
        " step INTEGER NOT NULL)",
    });

    reg.add_rpc(
        "rpcGetTutorialStep",
        [](RpcContext& ctx, std::string_view payload) -> std::string {
            if (!payload.empty()) throw RpcError{3, "rpcGetTutorialStep takes no payload"};
            return quoted(tutorial_step(ctx.tx, ctx.user_id));
        },
        {Auth::Session, Access::Read});

    reg.add_rpc("rpcSetTutorialStep", [pet](RpcContext& ctx, std::string_view payload) -> std::string {
        int asked = -1;
        for (int i = 1; i < 5; ++i)
            if (payload == kStepNames[static_cast<std::size_t>(i)]) asked = i;
        if (asked < 0)
            throw RpcError{3, "Unknown tutorial step \"" + std::string(payload.substr(0, 40)) +
                                  "\"; expected Mood, Train, Medetation or End"};
        const auto current = tutorial_step(ctx.tx, ctx.user_id);
        const int at = static_cast<int>(current);
        // A repeated step (a second tap, a retried call) is already done: answer it, pay nothing.
        if (asked <= at) return quoted(current);
        if (asked != at + 1)
            throw RpcError{9, std::string("The tutorial is at \"") + to_string(current) + "\"; \"" +
                                  std::string(payload) + "\" cannot come next"};
        ctx.tx.exec(
            "INSERT INTO tutorial (user_id, step) VALUES (?, ?) "
            "ON CONFLICT (user_id) DO UPDATE SET step = excluded.step",
            ctx.user_id, asked);
        const auto reward = kStationReward[static_cast<std::size_t>(at)];
        const auto coins = credit(ctx.tx, pet, ctx.user_id, ctx.now_unix(), Balance::Coins, reward);
        spdlog::info("tutorial: {} finished \"{}\", +{} coins ({})", ctx.user_id, to_string(current), reward, coins);
        return quoted(static_cast<TutorialStep>(asked));
    });
}

}  // namespace kivo::server
