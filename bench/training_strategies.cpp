/*
 * Simulates whole fights between a scripted player and the bot and counts how many the player
 * wins. play_fights seeds one generator and hands it to fight() again and again, so the result
 * depends on the seed, the rules, the strategy and the strength together. Inside a fight, index 0
 * is the player and index 1 the bot, both drawing from that same generator. Damage is left to
 * resolve_attack, and the loop looks at hp after each attack to see whether the fight is over.
 */
#include "bench/training_strategies.hpp"

#include <random>

namespace kivo::server::training {

const std::vector<Strategy>& all_strategies() {
    static const std::vector<Strategy> all = {Strategy::FillThenAttack, Strategy::AttackEachCard, Strategy::BlockThenFill,
                                              Strategy::BlockThenEachCard, Strategy::Random};
    return all;
}

const char* strategy_name(Strategy s) {
    switch (s) {
    case Strategy::FillThenAttack: return "fill the hand, then attack";
    case Strategy::AttackEachCard: return "attack with each card";
    case Strategy::BlockThenFill: return "block each bot attack, fill, attack";
    case Strategy::BlockThenEachCard: return "block each bot attack, each card";
    case Strategy::Random: return "random moves";
    }
    return "?";
}

namespace {

enum class Move { Take, Block, Attack };

// One fight as the server runs it: the opening deal is the player's take, then the turns
// alternate; the bot takes while it has a free slot and attacks with a full hand.
bool fight(const Rules& rules, Strategy strategy, std::mt19937_64& rng, std::int64_t strength) {
    // Both bounds are inclusive, hence the - 1. The deck must hold at least one card, or the range
    // is invalid.
    std::uniform_int_distribution<int> draw(0, static_cast<int>(rules.deck.size()) - 1);
    Fight f;
    const auto player_hand = static_cast<std::size_t>(rules.player_hand), bot_hand = static_cast<std::size_t>(rules.bot_hand);
    f.hand[0].push_back(draw(rng));
    for (int moves = 0; moves < 400; ++moves) {
        // The bot's turn.
        if (f.hand[1].size() < bot_hand) {
            f.hand[1].push_back(draw(rng));
        } else {
            resolve_attack(rules, f, 1, 0);
            if (f.hp[0] == 0 || f.hp[1] == 0) break;
        }
        // The player's turn: what it sees is its own hand, the bot's card count and the block.
        const bool bot_attacks_next = f.hand[1].size() >= bot_hand;
        const bool can_take = f.hand[0].size() < player_hand, can_attack = !f.hand[0].empty();
        Move m = Move::Take;
        switch (strategy) {
        case Strategy::FillThenAttack: m = can_take ? Move::Take : Move::Attack; break;
        case Strategy::AttackEachCard: m = can_attack ? Move::Attack : Move::Take; break;
        case Strategy::BlockThenFill:
            // A block that still stands is not placed again; the turn goes to a card or an attack.
            m = bot_attacks_next && !f.block ? Move::Block : can_take ? Move::Take : Move::Attack;
            break;
        case Strategy::BlockThenEachCard:
            m = bot_attacks_next && !f.block ? Move::Block : can_attack ? Move::Attack : Move::Take;
            break;
        case Strategy::Random: {
            // Block is on the list from the start, so it is never empty and size() - 1 cannot
            // wrap.
            std::vector<Move> legal = {Move::Block};
            if (can_take) legal.push_back(Move::Take);
            if (can_attack) legal.push_back(Move::Attack);
            m = legal[std::uniform_int_distribution<std::size_t>(0, legal.size() - 1)(rng)];
            break;
        }
        }
        if (m == Move::Take) f.hand[0].push_back(draw(rng));
        if (m == Move::Block) f.block = true;
        if (m == Move::Attack) {
            resolve_attack(rules, f, 0, strength);
            if (f.hp[0] == 0 || f.hp[1] == 0) break;
        }
    }
    // Both sides at 0 is not a win, and neither is running out of moves.
    return f.hp[1] == 0 && f.hp[0] > 0;
}

}  // namespace

StrategyResult play_fights(const Rules& rules, Strategy strategy, int fights, std::uint64_t seed, std::int64_t strength) {
    std::mt19937_64 rng(seed);
    StrategyResult r{strategy, strategy_name(strategy)};
    for (int i = 0; i < fights; ++i) {
        ++r.fights;
        if (fight(rules, strategy, rng, strength)) ++r.wins;
    }
    return r;
}

}  // namespace kivo::server::training
