#pragma once
// Memory: the card-matching game in stages. The server holds one game per player: the faces of
// the current stage (shuffled from the game's own random seed, never sent before a card is
// taken), the cards matched, the move in progress, the stage's deadline, the score and the reward.
//
// Content file "memory.json" (all keys required; without the file the shipped values below hold):
//   {"faces": 18,                  // face numbers are 0..faces-1 (the client's "Cards" sprites)
//    "energy_cost": 8,             // sleep (Fatigue) a game takes from the pet
//    "mood_lift": 6,               // mood a game gives
//    "min_sleep": 25,              // below this shown sleep a game is refused
//    "grace_seconds": 1,           // a stage's time plus this covers the replies' travel
//    "pair_points": 10, "speed_bonus": 10, "speed_window_seconds": 10,
//    "reward_base": 10, "points_per_coin": 10,
//    "max_pause_seconds": 60,     // optional: the pause a stage's clock waits for at most
//    "stages": [{"rows": 3, "columns": 2, "time": 30}, ...]}   // at most 36 cards a stage
#include <cstdint>
#include <string>
#include <vector>

#include "backend/game/registry.hpp"

namespace kivo::server {

struct MemoryStage {
    int rows = 0, columns = 0, time = 0;  // time in seconds
    int cards() const { return rows * columns; }
    int pairs() const { return cards() / 2; }
};

struct MemoryRules {
    static constexpr int kMaxCards = 36;  // card objects on the client's table

    int faces = 18;
    double energy_cost = 8, mood_lift = 6;
    std::int64_t min_sleep = 25;
    std::int64_t grace_ms = 1000;
    std::int64_t pair_points = 10, speed_bonus = 10, speed_window_ms = 10000;
    std::int64_t reward_base = 10, points_per_coin = 10;
    std::int64_t max_pause_ms = 60000;
    std::vector<MemoryStage> stages;

    // Throws std::runtime_error naming the bad key.
    static MemoryRules from_content(const Content& content);

    // Points for a pair found `ms_since` after the previous pair (or the stage's start): the
    // base points plus a bonus that falls linearly to 0 over the speed window.
    std::int64_t pair_score(std::int64_t ms_since) const;
    // Coins for a won game with this score; always at least 1.
    std::int64_t reward_for(std::int64_t score) const;
};

// The faces of one stage: `pairs` distinct faces twice each and, for an odd card count, one face
// seen once, shuffled. Deterministic in (seed, stage) so a game's deal depends on its own seed only.
std::vector<int> deal_stage(const std::string& seed, int stage, const MemoryStage& shape, int faces);

}  // namespace kivo::server
