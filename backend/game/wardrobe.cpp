/*
 * Loads the clothes content into a catalogue, checking it entry by entry, and records in the
 * wardrobe table which items each player owns. Loading is all or nothing: the first bad entry
 * throws, so a catalogue that exists has passed every check. wardrobe_add takes an item in the
 * catalogue's form and copies its tag into the row, so the lists by category need only the table.
 * The wardrobe functions work inside the caller's transaction and neither charge the price nor
 * raise a characteristic; that is left to the caller.
 */
#include "backend/game/wardrobe.hpp"

#include <cctype>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace kivo::server {

using json = nlohmann::json;

namespace {

// The error text in from_content spells this limit out, so the two change together.
constexpr std::int64_t kMaxPrice = 1'000'000'000;

// Since it does not return, the code after a failed check can rely on what was checked.
[[noreturn]] void bad(const std::string& what) { throw std::runtime_error("clothes.json: " + what); }

// Length is counted in bytes. The cast matters because isalnum is undefined for a negative char,
// which a non-ASCII byte can be.
bool plain_name(std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// Compares with to_string, so the keys accepted in "Bonus" are the names bonus_text prints. out is
// left alone when the answer is false.
bool stat_named(std::string_view key, PetStat& out) {
    for (PetStat s : {PetStat::Strength, PetStat::Agility, PetStat::Stamina, PetStat::Intellect})
        if (key == to_string(s)) {
            out = s;
            return true;
        }
    return false;
}

}  // namespace

// Follows the order of the bonus vector. from_content fills that from a JSON object, whose keys
// nlohmann::json keeps sorted, so Agility comes before Strength whatever the file's order. No
// bonus gives an empty string.
std::string ClothItem::bonus_text() const {
    std::string out;
    for (const auto& [stat, amount] : bonus) {
        if (!out.empty()) out += ", ";
        out += "+" + std::to_string(amount) + " " + to_string(stat);
    }
    return out;
}

bool is_cloth_category(std::string_view tag) {
    return tag == "Gloves" || tag == "Shoes" || tag == "Pants" || tag == "Tail";
}

ClothCatalogue ClothCatalogue::from_content(const Content& content) {
    ClothCatalogue c;
    const json* j = content.find("clothes");
    if (!j) return c;
    if (!j->is_object() || !j->contains("clothes") || !(*j)["clothes"].is_array())
        bad("must be {\"clothes\": [...]}");
    std::set<std::string, std::less<>> names;
    for (const auto& e : (*j)["clothes"]) {
        // Entries are numbered from 0. The count of accepted items equals the position, because a
        // bad entry never lets the loop go on: a fault in the third entry reads "entry 2".
        const std::string at = "entry " + std::to_string(c.items_.size());
        if (!e.is_object()) bad(at + " must be an object");
        ClothItem item;
        if (!e.contains("Name") || !e["Name"].is_string() || !plain_name(e["Name"].get<std::string>()))
            bad(at + ": \"Name\" must be 1-64 letters or digits");
        item.name = e["Name"].get<std::string>();
        // Names must be unique because find answers the first match and the table keys a player's
        // items by name.
        if (!names.insert(item.name).second) bad("\"" + item.name + "\" is listed twice");
        if (!e.contains("Tag") || !e["Tag"].is_string() || !is_cloth_category(e["Tag"].get<std::string>()))
            bad(item.name + ": \"Tag\" must be \"Gloves\", \"Shoes\", \"Pants\" or \"Tail\"");
        item.tag = e["Tag"].get<std::string>();
        // The type test comes first, as get would throw its own error on a string. An unsigned
        // number beyond the int64 range turns negative in the conversion and fails the lower
        // bound.
        if (!e.contains("Price") || !e["Price"].is_number_integer() || e["Price"].get<std::int64_t>() < 0 ||
            e["Price"].get<std::int64_t>() > kMaxPrice)
            bad(item.name + ": \"Price\" must be an integer in 0..1000000000");
        item.price = e["Price"].get<std::int64_t>();
        if (e.contains("Bonus")) {
            if (!e["Bonus"].is_object()) bad(item.name + ": \"Bonus\" must be an object");
            for (const auto& [key, v] : e["Bonus"].items()) {
                PetStat stat{};
                if (!stat_named(key, stat)) bad(item.name + ": unknown bonus \"" + key + "\"");
                if (!v.is_number_integer() || v.get<std::int64_t>() < 1 || v.get<std::int64_t>() > 100)
                    bad(item.name + ": bonus \"" + key + "\" must be an integer in 1..100");
                item.bonus.emplace_back(stat, v.get<std::int64_t>());
            }
        }
        c.items_.push_back(std::move(item));
    }
    return c;
}

// The pointer leads into items_, so it is good only while this catalogue lives unchanged.
const ClothItem* ClothCatalogue::find(std::string_view name) const {
    for (const auto& i : items_)
        if (i.name == name) return &i;
    return nullptr;
}

// The primary key on player and item is what the ON CONFLICT clause in wardrobe_add relies on.
std::vector<std::string> wardrobe_migrations() {
    return {
        "CREATE TABLE wardrobe ("
        " user_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,"
        " item TEXT NOT NULL,"
        " category TEXT NOT NULL,"
        " seq BIGINT NOT NULL,"
        " acquired_at BIGINT NOT NULL,"
        " PRIMARY KEY (user_id, item))",
    };
}

bool wardrobe_has(Transaction& tx, std::string_view user_id, std::string_view item) {
    return tx.query_one("SELECT 1 FROM wardrobe WHERE user_id = ? AND item = ?", user_id, item).has_value();
}

// With rows numbered 1 and 2 the next item gets 3, and a player's first gets 1. For an item
// already owned the insert changes no row, so the number goes unused and the answer is false.
bool wardrobe_add(Transaction& tx, std::string_view user_id, const ClothItem& item, std::int64_t now) {
    // seq keeps the buying order even when two items are bought within one second.
    const auto next = tx.query_one("SELECT COALESCE(MAX(seq), 0) + 1 FROM wardrobe WHERE user_id = ?", user_id)
                          ->integer(0);
    return tx.exec("INSERT INTO wardrobe (user_id, item, category, seq, acquired_at) VALUES (?, ?, ?, ?, ?) "
                   "ON CONFLICT (user_id, item) DO NOTHING",
                   user_id, item.name, item.tag, next, now)
               .changes == 1;
}

// seq runs across all categories, so one category may hold 1 and 4; the gaps do not disturb the
// order.
std::vector<std::string> wardrobe_items(Transaction& tx, std::string_view user_id, std::string_view category) {
    std::vector<std::string> out;
    for (const auto& row :
         tx.query("SELECT item FROM wardrobe WHERE user_id = ? AND category = ? ORDER BY seq", user_id, category))
        out.push_back(row.text(0));
    return out;
}

std::vector<std::string> wardrobe_all(Transaction& tx, std::string_view user_id) {
    std::vector<std::string> out;
    for (const auto& row : tx.query("SELECT item FROM wardrobe WHERE user_id = ? ORDER BY seq", user_id))
        out.push_back(row.text(0));
    return out;
}

}  // namespace kivo::server
