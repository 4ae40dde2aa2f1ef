#pragma once
// The shop's catalogue and the player's pantry, shared by the shop (buying) and the cafe
// (eating), and the ticket rule that the mini-games use.
//
// Content "foods.json":
//   {"foods": [{"Name": "Apple", "Price": 5, "IsSoftPrice": true, "Effect": 8}, ...]}
//   Name: letters and digits (also the sprite name), Price: 0..1e9 of one portion, coins when
//   IsSoftPrice else gems, Effect: satiety 1..100 one portion gives. Without the file nothing is on sale.
// Content "shop.json":
//   {"ticket": {"Price": 2, "IsSoftPrice": false}, "max_tickets": 99, "max_portions": 999}
//   (the most tickets a player holds, and portions of one food; a purchase past them is refused)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/game/pet.hpp"
#include "backend/game/registry.hpp"

namespace kivo::server {

struct FoodItem {
    std::string name;
    std::int64_t price = 0;
    bool soft = true;  // coins; gems otherwise
    std::int64_t effect = 0;
};

class FoodCatalogue {
public:
    // Throws std::runtime_error naming the bad entry.
    static FoodCatalogue from_content(const Content& content);
    const std::vector<FoodItem>& items() const { return items_; }
    const FoodItem* find(std::string_view name) const;

private:
    std::vector<FoodItem> items_;
};

struct ShopRules {
    std::int64_t ticket_price = 2;
    bool ticket_soft = false;
    std::int64_t max_tickets = 99;
    std::int64_t max_portions = 999;
    static ShopRules from_content(const Content& content);
};

// Portions of one food the player owns (0 when none).
std::int64_t food_count(Transaction& tx, std::string_view user_id, std::string_view food);
void add_food(Transaction& tx, std::string_view user_id, std::string_view food, std::int64_t portions);
// Takes one portion; false (and no change) when the player has none.
bool take_food(Transaction& tx, std::string_view user_id, std::string_view food);

// Tickets: a ticket lets a pet too tired to play start one mini-game (Memory or Training) anyway.
// A game's start calls this inside its own transaction when it would otherwise refuse: true
// when a ticket was spent (the game may start), false when the player has none.
bool spend_ticket(Transaction& tx, const PetRules& rules, std::string_view user_id, std::int64_t now);

}  // namespace kivo::server
