#pragma once
// The cloth catalogue (content file "clothes.json") and each player's wardrobe: the soft clothes
// a player owns, per closet category. The cloth shop adds to it; the closet steps through it.
//
//   {"clothes": [{"Name": "Gloves1", "Tag": "Gloves", "Price": 40, "Bonus": {"Stamina": 1}}, ...]}
// Name: letters and digits (also the sprite name); Tag: "Gloves", "Shoes", "Pants" or "Tail";
// Price: coins, 0..1e9; Bonus: characteristics ("Strength", "Agility", "Stamina", "Intellect")
// each raised by 1..100 once, when the item is bought.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/game/pet.hpp"
#include "backend/game/registry.hpp"

namespace kivo::server {

struct ClothItem {
    std::string name;
    std::string tag;  // the closet category
    std::int64_t price = 0;
    std::vector<std::pair<PetStat, std::int64_t>> bonus;

    std::string bonus_text() const;  // "+2 Strength, +1 Agility"
};

class ClothCatalogue {
public:
    // Throws std::runtime_error naming the bad entry; no file is an empty catalogue.
    static ClothCatalogue from_content(const Content& content);
    const std::vector<ClothItem>& items() const { return items_; }
    const ClothItem* find(std::string_view name) const;

private:
    std::vector<ClothItem> items_;
};

// The soft closet categories, as the closet names them.
bool is_cloth_category(std::string_view tag);

// Wardrobe table migrations (area "wardrobe").
std::vector<std::string> wardrobe_migrations();

bool wardrobe_has(Transaction& tx, std::string_view user_id, std::string_view item);
// Adds the item; false (and no change) when the player owns it already.
bool wardrobe_add(Transaction& tx, std::string_view user_id, const ClothItem& item, std::int64_t now);
// The items of one category the player owns, in the order they were bought.
std::vector<std::string> wardrobe_items(Transaction& tx, std::string_view user_id, std::string_view category);
// Every item the player owns.
std::vector<std::string> wardrobe_all(Transaction& tx, std::string_view user_id);

}  // namespace kivo::server
