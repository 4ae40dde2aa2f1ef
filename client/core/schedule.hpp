#pragma once
// The game's one fixed schedule: every system in table order (schedule.cpp holds the table).
// The program runs it through add_game_systems(); tests and benches read game_schedule().
#include <span>
#include <string>

namespace engine::ecs {
class Systems;
}

namespace kivo::core {

// The row number of a system that runs between two numbered rows.
inline constexpr int kBetween = 0;

struct ScheduleRow {
    int number;                          // 1..54 in order, or kBetween
    const char* kind;                    // "UI", "run", "init" or "init+run"
    void (*add)(engine::ecs::Systems&);  // emplaces one new instance of the system
    std::string (*name)();               // the system's name as engine::ecs::Systems::name() gives it
};

// Every row, in the order the systems run.
std::span<const ScheduleRow> game_schedule();

// Adds one new instance of each system of the table, in order.
void add_game_systems(engine::ecs::Systems& systems);

}  // namespace kivo::core
