#pragma once
// A seeded bot that plays Training fights against the server's bot with one fixed strategy, on
// the server's own rules (training.json, resolve_attack) and its draw (any card of the deck,
// uniformly). The bench prints each strategy's win rate; a test bounds them, so no single way of
// playing wins (nearly) every fight.
#include <cstdint>
#include <string>
#include <vector>

#include "backend/game/training.hpp"

namespace kivo::server::training {

enum class Strategy {
    FillThenAttack,      // take cards until the hand is full, then attack
    AttackEachCard,      // take one card, attack with it
    BlockThenFill,       // block whenever the bot is about to attack, else fill then attack
    BlockThenEachCard,   // block whenever the bot is about to attack, else attack with each card
    Random,              // any move the rules allow, at random
};

struct StrategyResult {
    Strategy strategy;
    const char* name;
    int fights = 0, wins = 0;
    double win_rate() const { return fights ? static_cast<double>(wins) / fights : 0.0; }
};

const std::vector<Strategy>& all_strategies();
const char* strategy_name(Strategy s);

// `fights` fights from `seed`; `strength` is the player's characteristic (5 for a new pet). A
// fight still going after 400 moves is counted as not won.
StrategyResult play_fights(const Rules& rules, Strategy strategy, int fights, std::uint64_t seed, std::int64_t strength);

}  // namespace kivo::server::training
