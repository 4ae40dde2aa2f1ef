#pragma once
// The pet: four state bars that fall with time, four characteristics, the coin and gem
// balances and the ticket count. Bars are never advanced by a background job: a row keeps
// the values as of `updated_at` and every read computes the values at `now` from the rates.
//
// Content file "pet.json" (all keys required; without the file the shipped values below hold):
//   {"start": {"Fatigue":90, "Satiety":80, "Mood":80, "Physical":70,
//              "Strength":5, "Agility":5, "Stamina":5, "Intellect":5,
//              "coins":100, "gems":5, "tickets":3},
//    "decay_per_hour": {"Fatigue":3, "Satiety":4, "Mood":3, "Physical":2.5},
//    "rest_recovery_per_hour": 25,        // Fatigue rises at this rate while sleeping or meditating
//    "max_change": 100,                   // largest |delta| one change call accepts
//    "max_characteristic": 1000000}
//
// Other areas (shop, cafe, temple, games) change the pet through the functions below, inside
// their own RPC's transaction; load the rules once at registration with PetRules::from_content().
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "backend/game/registry.hpp"

namespace kivo::server {

enum class PetBar { Fatigue, Satiety, Mood, Physical };  // reply keys "Fatigue", "Satiety", ...
enum class PetStat { Strength, Agility, Stamina, Intellect };
enum class PetActivity { Awake = 0, Sleeping = 1, Meditating = 2 };

const char* to_string(PetBar b) noexcept;
const char* to_string(PetStat s) noexcept;

struct PetRules {
    std::array<double, 4> start_bars{};       // by PetBar
    std::array<double, 4> decay_per_hour{};   // by PetBar, >= 0
    double rest_recovery_per_hour = 0;
    std::array<std::int64_t, 4> start_stats{};  // by PetStat
    std::int64_t start_coins = 0, start_gems = 0, start_tickets = 0;
    std::int64_t max_change = 100;
    std::int64_t max_characteristic = 1000000;

    // Throws std::runtime_error naming the bad key.
    static PetRules from_content(const Content& content);
};

struct PetState {
    std::array<double, 4> bars{};  // 0..100, as of `at`
    std::array<std::int64_t, 4> stats{};
    std::int64_t coins = 0, gems = 0, tickets = 0;
    PetActivity activity = PetActivity::Awake;
    std::int64_t at = 0;  // Unix seconds the values are for
};

// A bar as the client sees it: the value rounded to a whole number.
std::int64_t shown(double bar) noexcept;

// Bars after `seconds` of the given activity, from `bars`; clamped to 0..100.
std::array<double, 4> advance_bars(const PetRules& rules, const std::array<double, 4>& bars, PetActivity activity,
                                   double seconds) noexcept;

// The pet's values at `now`. A player without a pet row has the starting pet, born when the
// account was created (so reads need no write). Throws RpcError 5 for an unknown account.
PetState read_pet(Transaction& tx, const PetRules& rules, std::string_view user_id, std::int64_t now);

// The changes below store the values as of `now` (creating the row if needed) and apply the
// change; each returns the new value.
double change_bar(Transaction& tx, const PetRules& rules, std::string_view user_id, std::int64_t now, PetBar bar,
                  double delta);
// Clamped to 0..max_characteristic.
std::int64_t change_stat(Transaction& tx, const PetRules& rules, std::string_view user_id, std::int64_t now,
                         PetStat stat, std::int64_t delta);
// Sleeping and meditating make Fatigue recover from `now` on.
void set_activity(Transaction& tx, const PetRules& rules, std::string_view user_id, std::int64_t now,
                  PetActivity activity);

enum class Balance { Coins, Gems, Tickets };
// Adds `amount` (>= 0). Returns the new balance.
std::int64_t credit(Transaction& tx, const PetRules& rules, std::string_view user_id, std::int64_t now, Balance b,
                    std::int64_t amount);
// Takes `amount` (>= 0) when the balance covers it and returns the new balance; nullopt (and no
// change) when it does not.
std::optional<std::int64_t> debit(Transaction& tx, const PetRules& rules, std::string_view user_id, std::int64_t now,
                                  Balance b, std::int64_t amount);

// "rpcChange*" payloads: an optional sign and 1-18 decimal digits, nothing else. Throws RpcError 3.
std::int64_t parse_delta(std::string_view payload, std::int64_t max_abs);

}  // namespace kivo::server
