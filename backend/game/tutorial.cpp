// The tutorial area: the player's step, advanced one station at a time; each advance pays the
// station's coins here, since the client's own coin requests never reach the server, and only
// once the station's task is done.
#include "backend/game/tutorial.hpp"

#include <array>
#include <chrono>
#include <string>

#include <spdlog/spdlog.h>

#include "backend/game/areas.hpp"
#include "backend/game/pet.hpp"

namespace kivo::server {

namespace {

constexpr std::array<const char*, 5> kStepNames = {"Satiety", "Mood", "Train", "Medetation", "End"};
// Coins paid for leaving each station (by the step being left).
constexpr std::array<std::int64_t, 4> kStationReward = {50, 10, 25, 15};
// What the refusal says each station still asks for.
constexpr std::array<const char*, 4> kStationTask = {
    "Feed your kivo in the cafe first", "Play a round of Memory first", "Finish the guided fight first",
    "Start a meditation in the temple first"};

std::string quoted(TutorialStep s) { return std::string("\"") + to_string(s) + "\""; }

struct StepRow {
    TutorialStep step = TutorialStep::Satiety;
    bool task_done = false;
    std::int64_t since_ms = 0;  // when the step was reached (Unix milliseconds)
};

StepRow read_row(Transaction& tx, std::string_view user_id) {
    StepRow r;
    auto row = tx.query_one("SELECT step, task_done, since_ms FROM tutorial WHERE user_id = ?", user_id);
    if (!row) return r;
    const auto v = row->integer(0);
    r.step = v >= 0 && v <= 4 ? static_cast<TutorialStep>(v) : TutorialStep::End;
    r.task_done = row->integer(1) != 0;
    r.since_ms = row->integer(2);
    return r;
}

// Whether the station's task is done: the cafe and the temple say so as it happens; a Memory
// round and a fight are read from their own tables (a stage dealt, a fight over, since the step).
bool task_done(Transaction& tx, std::string_view user_id, const StepRow& r) {
    switch (r.step) {
    case TutorialStep::Mood:
        return tx.query_one("SELECT 1 FROM memory_games WHERE user_id = ? AND stage >= 1 AND started_ms >= ?",
                            user_id, r.since_ms)
            .has_value();
    case TutorialStep::Train:
        return tx.query_one("SELECT 1 FROM training_fights WHERE user_id = ? AND state <> 0 AND started_at >= ?",
                            user_id, r.since_ms / 1000)  // fights keep whole seconds
            .has_value();
    default:
        return r.task_done;
    }
}

}  // namespace

const char* to_string(TutorialStep s) noexcept { return kStepNames[static_cast<std::size_t>(s)]; }

TutorialStep tutorial_step(Transaction& tx, std::string_view user_id) { return read_row(tx, user_id).step; }

void tutorial_task_done(Transaction& tx, std::string_view user_id, TutorialStep station) {
    if (tutorial_step(tx, user_id) != station) return;
    tx.exec("INSERT INTO tutorial (user_id, step, task_done, since_ms) VALUES (?, ?, 1, 0) "
            "ON CONFLICT (user_id) DO UPDATE SET task_done = 1",
            user_id, static_cast<int>(station));
}

void register_tutorial_area(Registry& reg, const Content& content) {
    const PetRules pet = PetRules::from_content(content);
    reg.add_migrations("tutorial", {
        "CREATE TABLE tutorial ("
        " user_id TEXT PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,"
        " step INTEGER NOT NULL)",
        "ALTER TABLE tutorial ADD COLUMN task_done INTEGER NOT NULL DEFAULT 0",
        "ALTER TABLE tutorial ADD COLUMN since_ms BIGINT NOT NULL DEFAULT 0",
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
        const StepRow row = read_row(ctx.tx, ctx.user_id);
        const auto current = row.step;
        const int at = static_cast<int>(current);
        // A repeated step (a second tap, a retried call) is already done: answer it, pay nothing.
        if (asked <= at) return quoted(current);
        if (asked != at + 1)
            throw RpcError{9, std::string("The tutorial is at \"") + to_string(current) + "\"; \"" +
                                  std::string(payload) + "\" cannot come next"};
        if (!task_done(ctx.tx, ctx.user_id, row))
            throw RpcError{9, std::string(kStationTask[static_cast<std::size_t>(at)]) + " (the tutorial is at \"" +
                                  to_string(current) + "\")"};
        ctx.tx.exec(
            "INSERT INTO tutorial (user_id, step, task_done, since_ms) VALUES (?, ?, 0, ?) "
            "ON CONFLICT (user_id) DO UPDATE SET step = excluded.step, task_done = 0, since_ms = excluded.since_ms",
            ctx.user_id, asked,
            std::chrono::duration_cast<std::chrono::milliseconds>(ctx.now.time_since_epoch()).count());
        const auto reward = kStationReward[static_cast<std::size_t>(at)];
        const auto coins = credit(ctx.tx, pet, ctx.user_id, ctx.now_unix(), Balance::Coins, reward);
        spdlog::info("tutorial: {} finished \"{}\", +{} coins ({})", ctx.user_id, to_string(current), reward, coins);
        return quoted(static_cast<TutorialStep>(asked));
    });
}

}  // namespace kivo::server
