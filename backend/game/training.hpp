#pragma once
// The training fight against the bot: content rules and the resolution of an attack, kept apart
// from the RPCs so they can be tested and measured on their own.
#include <cstdint>
#include <string>
#include <vector>

#include "backend/game/registry.hpp"

namespace kivo::server::training {

// Health is kept in thousandths (0..1000) so that sums are exact on every store.
constexpr std::int64_t kFullHp = 1000;

enum class Action { Attack, Heal };
enum class EffectKind { None, Poison, Regeneration, Weakness };

struct Card {
    std::string name, description;
    Action action = Action::Attack;
    std::int64_t damage = 0;  // percent points of health (Attack: dealt, Heal: restored)
    EffectKind effect = EffectKind::None;
    std::int64_t rounds = 0, value = 0;
    std::string reply;  // the card as rpcTakeCard answers it
};

struct Rules {
    std::vector<Card> deck;
    int player_hand = 3, bot_hand = 3;
    std::int64_t min_sleep = 25, sleep_cost = 0, activity_gain = 0;
    std::int64_t strength_bonus_percent = 1, max_strength_bonus_percent = 100;
    std::int64_t block_break = 35, block_fall_percent = 50;
    std::int64_t win_reward = 40;
    std::string win_characteristic;  // "" or a characteristic name
    std::int64_t win_characteristic_gain = 0;

    // From "training.json"; throws std::runtime_error naming the bad key.
    static Rules from_content(const Content& content);
};

// An effect in play: `target` 0 is the player, 1 the bot.
struct Effect {
    int target = 0;
    EffectKind kind = EffectKind::None;
    std::int64_t rounds = 0, value = 0;
};

struct Fight {
    std::int64_t hp[2] = {kFullHp, kFullHp};  // player, bot
    std::vector<int> hand[2];                 // deck indices
    bool block = false;
    std::vector<Effect> effects;
};

enum class Outcome { Hit, Block, BlockFall };

// One attack by `side` (0 player, 1 bot): the round's effects tick, then the attacker's hand
// resolves; the attacker's hand is discarded (and the player's on "BlockFall"). Stops as soon as a
// side reaches 0. `strength` is the player's characteristic.
Outcome resolve_attack(const Rules& rules, Fight& f, int side, std::int64_t strength);

// "0", "1", "0.333": the health fraction as the client reads it.
std::string hp_text(std::int64_t hp);

std::string encode_hand(const std::vector<int>& hand);
std::vector<int> decode_hand(const std::string& text, std::size_t deck_size);
std::string encode_effects(const std::vector<Effect>& effects);
std::vector<Effect> decode_effects(const std::string& text);

}  // namespace kivo::server::training
