// The shop: browsing the food and cloth lots (the cursor lives on the server), and buying food,
// clothes and tickets. A purchase is refused (reply false, nothing changed) unless the balance
// covers the price; otherwise the debit and the credit happen in the RPC's one transaction.
#include "backend/game/shop.hpp"

#include <cctype>
#include <memory>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "backend/game/areas.hpp"
#include "backend/game/wardrobe.hpp"

namespace kivo::server {

using json = nlohmann::json;

namespace {

// Upper bound for the food and ticket prices accepted from content.
constexpr std::int64_t kMaxPrice = 1'000'000'000;

// Accepts 1 to 64 letters or digits. The cast matters because std::isalnum is undefined for
// negative char values, which bytes of non-ASCII text can be.
bool plain_name(std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// Reads a required integer within lo..hi inclusive. The tests run in this order because operator[]
// on a const object needs the key to exist, and the number is only read once its type is known. A
// value such as 5.0 is refused, since it parses as a float.
std::int64_t int_in(const json& e, const char* key, std::int64_t lo, std::int64_t hi, const std::string& where) {
    if (!e.contains(key) || !e[key].is_number_integer() || e[key].get<std::int64_t>() < lo ||
        e[key].get<std::int64_t>() > hi)
        throw std::runtime_error(where + ": \"" + key + "\" must be an integer in " + std::to_string(lo) + ".." +
                                 std::to_string(hi));
    return e[key].get<std::int64_t>();
}

// Only a JSON true or false passes; 0, 1 and "true" are refused.
bool bool_at(const json& e, const char* key, const std::string& where) {
    if (!e.contains(key) || !e[key].is_boolean()) throw std::runtime_error(where + ": \"" + key + "\" must be true or false");
    return e[key].get<bool>();
}

}  // namespace

FoodCatalogue FoodCatalogue::from_content(const Content& content) {
    FoodCatalogue c;
    // No file: nothing on sale (a content folder made for other areas).
    const json* found = content.find("foods");
    if (!found) return c;
    const json& j = *found;
    // A file that exists must list at least one food; only a missing file means an empty shop.
    if (!j.is_object() || !j.contains("foods") || !j["foods"].is_array() || j["foods"].empty())
        throw std::runtime_error("foods.json: must be {\"foods\": [...]} with at least one food");
    std::set<std::string, std::less<>> names;
    for (const auto& e : j["foods"]) {
        // Entries are numbered from 0. The count of foods stored so far equals the position of
        // this one, because a bad entry throws instead of being skipped.
        const std::string at = "foods.json: entry " + std::to_string(c.items_.size());
        if (!e.is_object()) throw std::runtime_error(at + " must be an object");
        if (!e.contains("Name") || !e["Name"].is_string() || !plain_name(e["Name"].get<std::string>()))
            throw std::runtime_error(at + ": \"Name\" must be 1-64 letters or digits");
        FoodItem f;
        f.name = e["Name"].get<std::string>();
        // The name is the pantry key, so two foods sharing one would share a portion count, and
        // find would only reach the first.
        if (!names.insert(f.name).second) throw std::runtime_error("foods.json: \"" + f.name + "\" is listed twice");
        const std::string where = "foods.json: " + f.name;
        f.price = int_in(e, "Price", 0, kMaxPrice, where);
        f.soft = bool_at(e, "IsSoftPrice", where);
        f.effect = int_in(e, "Effect", 1, 100, where);
        c.items_.push_back(std::move(f));
    }
    return c;
}

// The pointer leads into the catalogue's own vector, so it must not outlive the catalogue.
const FoodItem* FoodCatalogue::find(std::string_view name) const {
    for (const auto& f : items_)
        if (f.name == name) return &f;
    return nullptr;
}

// Without shop.json the defaults in the struct apply. Once the file exists its ticket section is
// required in full, while each of the two limits may be left out and keeps its default.
ShopRules ShopRules::from_content(const Content& content) {
    ShopRules r;
    const json* j = content.find("shop");
    if (!j) return r;
    if (!j->is_object() || !j->contains("ticket") || !(*j)["ticket"].is_object())
        throw std::runtime_error("shop.json: must be {\"ticket\": {\"Price\": n, \"IsSoftPrice\": b}, ...}");
    r.ticket_price = int_in((*j)["ticket"], "Price", 0, kMaxPrice, "shop.json: ticket");
    r.ticket_soft = bool_at((*j)["ticket"], "IsSoftPrice", "shop.json: ticket");
    if (j->contains("max_tickets")) r.max_tickets = int_in(*j, "max_tickets", 1, 1'000'000'000, "shop.json");
    if (j->contains("max_portions")) r.max_portions = int_in(*j, "max_portions", 1, 1'000'000'000, "shop.json");
    return r;
}

// A player who has not had this food has no row, which reads as 0.
std::int64_t food_count(Transaction& tx, std::string_view user_id, std::string_view food) {
    auto row = tx.query_one("SELECT portions FROM pantry WHERE user_id = ? AND food = ?", user_id, food);
    return row ? row->integer(0) : 0;
}

// Adds to the existing row or creates it: 3 portions plus 2 gives 5. The portion limit is not
// applied here, so a caller that has one must check it first, as rpcBuyFood does.
void add_food(Transaction& tx, std::string_view user_id, std::string_view food, std::int64_t portions) {
    if (portions < 0) throw std::invalid_argument("add_food: negative portions");
    tx.exec("INSERT INTO pantry (user_id, food, portions) VALUES (?, ?, ?) "
            "ON CONFLICT (user_id, food) DO UPDATE SET portions = pantry.portions + excluded.portions",
            user_id, food, portions);
}

// Zero changed rows means either no row or no portions left. The row stays in place at 0 after the
// last portion.
bool take_food(Transaction& tx, std::string_view user_id, std::string_view food) {
    // The condition is in the statement, so a portion is never taken twice.
    return tx.exec("UPDATE pantry SET portions = portions - 1 WHERE user_id = ? AND food = ? AND portions > 0",
                   user_id, food)
               .changes == 1;
}

// An empty result from debit is the refusal, so no separate look at the ticket count is needed
// beforehand.
bool spend_ticket(Transaction& tx, const PetRules& rules, std::string_view user_id, std::int64_t now) {
    const bool spent = debit(tx, rules, user_id, now, Balance::Tickets, 1).has_value();
    if (spent) spdlog::info("shop: user={} spent a ticket", user_id);
    return spent;
}

namespace {

// Catalogue positions as last stored. They can lie past the end if the catalogue has since become
// shorter, so they go through wrap before being used as an index.
struct Cursor {
    std::int64_t food = 0;
    std::int64_t cloth = 0;
};

// A player without a row starts at the first lot of both catalogues.
Cursor read_cursor(Transaction& tx, std::string_view user_id) {
    auto row = tx.query_one("SELECT food_index, cloth_index FROM shop_cursor WHERE user_id = ?", user_id);
    if (!row) return {};
    return {row->integer(0), row->integer(1)};
}

// Both columns are overwritten, so callers read the cursor first and change one field; a fresh
// Cursor would reset the other lot to 0.
void write_cursor(Transaction& tx, std::string_view user_id, const Cursor& c) {
    tx.exec("INSERT INTO shop_cursor (user_id, food_index, cloth_index) VALUES (?, ?, ?) "
            "ON CONFLICT (user_id) DO UPDATE SET food_index = excluded.food_index, cloth_index = excluded.cloth_index",
            user_id, c.food, c.cloth);
}

// Maps any index into 0..n-1. The % operator keeps the sign of its left side, hence the second
// step: for n = 5, -1 gives -1, then 4; 5 gives 0. n must not be 0, so callers rule out an empty
// catalogue first.
std::int64_t wrap(std::int64_t i, std::size_t n) {
    const auto m = static_cast<std::int64_t>(n);
    return ((i % m) + m) % m;
}

void require_no_payload(std::string_view payload, const char* rpc) {
    if (!payload.empty()) throw RpcError{3, std::string(rpc) + " takes no payload"};
}

// Compares the exact text, so "+1" or "01" is an error instead of being read as a number.
int parse_step(std::string_view payload, bool allow_zero) {
    if (payload == "1") return 1;
    if (payload == "-1") return -1;
    if (allow_zero && payload == "0") return 0;
    throw RpcError{3, allow_zero ? "Expected the direction \"0\", \"1\" or \"-1\"" : "Expected the direction \"1\" or \"-1\""};
}

const char* currency(bool soft) { return soft ? "coins" : "gems"; }
Balance balance_of(bool soft) { return soft ? Balance::Coins : Balance::Gems; }

std::string food_lot(const FoodItem& f, std::int64_t count) {
    return json{{"Name", f.name}, {"Price", f.price}, {"Effect", f.effect}, {"IsSoftPrice", f.soft}, {"Count", count}}
        .dump();
}

// The cloth lot on offer: the first item the player does not own, from the cursor on (wrapping).
// nullopt when the player owns every item.
std::optional<std::size_t> cloth_on_offer(Transaction& tx, std::string_view user_id, const ClothCatalogue& cat,
                                          std::int64_t cursor) {
    const auto& items = cat.items();
    if (items.empty()) return std::nullopt;
    // Ownership is loaded once as a set, so the scan below needs no query per item.
    std::set<std::string, std::less<>> owned;
    for (auto& name : wardrobe_all(tx, user_id)) owned.insert(std::move(name));
    // With 5 items, a cursor of 3 and items 3 and 4 owned, the scan tries 3, 4, then 0 and offers
    // item 0.
    const auto start = wrap(cursor, items.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
        const auto i = static_cast<std::size_t>(wrap(start + static_cast<std::int64_t>(k), items.size()));
        if (!owned.count(items[i].name)) return i;
    }
    return std::nullopt;
}

// A null item becomes the JSON string "empty". Price is sent as text here, unlike the number in a
// food lot.
std::string cloth_lot(const ClothItem* c) {
    if (!c) return "\"empty\"";
    return json{{"Name", c->name}, {"Tag", c->tag}, {"Price", std::to_string(c->price)}, {"Bonus", c->bonus_text()}}.dump();
}

}  // namespace

// Content is read and checked while registering, so a bad file throws here and not during a
// player's call.
void register_shop_area(Registry& r, const Content& content) {
    r.add_migrations("shop", {
        "CREATE TABLE pantry ("
        " user_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,"
        " food TEXT NOT NULL,"
        " portions BIGINT NOT NULL CHECK (portions >= 0),"
        " PRIMARY KEY (user_id, food))",
        "CREATE TABLE shop_cursor ("
        " user_id TEXT PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,"
        " food_index BIGINT NOT NULL,"
        " cloth_index BIGINT NOT NULL)",
    });
    // The wardrobe tables are registered from here under their own area name, so their versions
    // count separately from the shop's.
    r.add_migrations("wardrobe", wardrobe_migrations());

    // The handlers outlive this function, so they hold shared ownership of the read-only rules and
    // catalogues; the small ShopRules is copied into them.
    const auto rules = std::make_shared<const PetRules>(PetRules::from_content(content));
    const auto foods = std::make_shared<const FoodCatalogue>(FoodCatalogue::from_content(content));
    const auto clothes = std::make_shared<const ClothCatalogue>(ClothCatalogue::from_content(content));
    const auto shop = ShopRules::from_content(content);

    // Payload "0" (the current lot again), "1" (next) or "-1" (previous), wrapping around.
    r.add_rpc("rpcGetFoodLot", [foods](RpcContext& ctx, std::string_view payload) {
        const int step = parse_step(payload, true);
        auto cur = read_cursor(ctx.tx, ctx.user_id);
        const auto& items = foods->items();
        // Must come before wrap, which would otherwise divide by zero.
        if (items.empty()) throw RpcError{5, "The food shop has nothing on sale"};
        const auto at = wrap(cur.food + step, items.size());
        // Saves a write when the position stays the same. Step "0" can still write: a stored 7
        // with 5 foods wraps to 2, and that is saved.
        if (at != cur.food) {
            cur.food = at;
            write_cursor(ctx.tx, ctx.user_id, cur);
        }
        const auto& f = items[static_cast<std::size_t>(at)];
        return food_lot(f, food_count(ctx.tx, ctx.user_id, f.name));
    });

    // One portion of the current food lot.
    r.add_rpc("rpcBuyFood", [foods, rules, shop](RpcContext& ctx, std::string_view payload) {
        require_no_payload(payload, "rpcBuyFood");
        if (foods->items().empty()) return std::string("false");
        const auto cur = read_cursor(ctx.tx, ctx.user_id);
        // Wrapped the same way as in rpcGetFoodLot, so the food bought is the one that call shows
        // for "0".
        const auto& f = foods->items()[static_cast<std::size_t>(wrap(cur.food, foods->items().size()))];
        // Tested before the debit: a refusal is an ordinary return, not a throw that rolls back,
        // so the balance must still be untouched.
        if (food_count(ctx.tx, ctx.user_id, f.name) >= shop.max_portions) return std::string("false");
        auto left = debit(ctx.tx, *rules, ctx.user_id, ctx.now_unix(), balance_of(f.soft), f.price);
        if (!left) return std::string("false");
        add_food(ctx.tx, ctx.user_id, f.name, 1);
        spdlog::info("shop: user={} bought {} for {} {} ({} left)", ctx.user_id, f.name, f.price, currency(f.soft), *left);
        return std::string("true");
    });

    r.add_rpc(
        "rpcGetClothLot",
        [clothes](RpcContext& ctx, std::string_view payload) {
            require_no_payload(payload, "rpcGetClothLot");
            // The cursor is not moved even when the offer lies further on, which keeps this
            // function read-only.
            const auto at = cloth_on_offer(ctx.tx, ctx.user_id, *clothes, read_cursor(ctx.tx, ctx.user_id).cloth);
            return cloth_lot(at ? &clothes->items()[*at] : nullptr);
        },
        {Auth::Session, Access::Read});

    // Payload "1" or "-1": the next or previous item the player does not own yet.
    r.add_rpc("rpcSwitchClothLot", [clothes](RpcContext& ctx, std::string_view payload) {
        const int step = parse_step(payload, false);
        auto cur = read_cursor(ctx.tx, ctx.user_id);
        // Steps are counted from the lot on offer, not from the raw cursor. If the cursor is at 1,
        // item 1 is owned and item 2 is on offer, "1" must try item 3; counting from the cursor
        // would show item 2 again.
        const auto at = cloth_on_offer(ctx.tx, ctx.user_id, *clothes, cur.cloth);
        if (!at) return cloth_lot(nullptr);
        const auto& items = clothes->items();
        std::size_t next = *at;
        // The last round, k equal to the item count, comes back to the starting lot, which is not
        // owned. A player missing just one item therefore gets that same lot again. Going back
        // from item 0 of 5 tries item 4 first.
        for (std::size_t k = 1; k <= items.size(); ++k) {
            const auto i = static_cast<std::size_t>(wrap(static_cast<std::int64_t>(*at) + step * static_cast<std::int64_t>(k), items.size()));
            if (!wardrobe_has(ctx.tx, ctx.user_id, items[i].name)) {
                next = i;
                break;
            }
        }
        cur.cloth = static_cast<std::int64_t>(next);
        write_cursor(ctx.tx, ctx.user_id, cur);
        return cloth_lot(&items[next]);
    });

    // The cloth lot on offer, for coins; its bonus raises the characteristics once.
    r.add_rpc("rpcBuyCloth", [clothes, rules](RpcContext& ctx, std::string_view payload) {
        require_no_payload(payload, "rpcBuyCloth");
        const auto cur = read_cursor(ctx.tx, ctx.user_id);
        // The cursor is left alone after a purchase: the next lookup skips the item because it is
        // owned by then.
        const auto at = cloth_on_offer(ctx.tx, ctx.user_id, *clothes, cur.cloth);
        if (!at) return std::string("false");
        const auto& item = clothes->items()[*at];
        auto left = debit(ctx.tx, *rules, ctx.user_id, ctx.now_unix(), Balance::Coins, item.price);
        if (!left) return std::string("false");
        // Throws instead of replying false, because the coins have already been debited at this
        // point.
        if (!wardrobe_add(ctx.tx, ctx.user_id, item, ctx.now_unix()))
            throw std::logic_error("rpcBuyCloth: the lot on offer was owned already");
        // Reached only after the wardrobe accepted the item as new, which is what limits the bonus
        // to one time per item.
        for (const auto& [stat, amount] : item.bonus) change_stat(ctx.tx, *rules, ctx.user_id, ctx.now_unix(), stat, amount);
        spdlog::info("shop: user={} bought {} {} for {} coins ({} left)", ctx.user_id, item.tag, item.name, item.price,
                     *left);
        return std::string("true");
    });

    r.add_rpc("rpcBuyTiket", [rules, shop](RpcContext& ctx, std::string_view payload) {
        require_no_payload(payload, "rpcBuyTiket");
        const auto now = ctx.now_unix();
        // With a limit of 99, a player holding 98 may buy one more and a player holding 99 is
        // refused, before anything is debited.
        if (read_pet(ctx.tx, *rules, ctx.user_id, now).tickets >= shop.max_tickets) return std::string("false");
        auto left = debit(ctx.tx, *rules, ctx.user_id, now, balance_of(shop.ticket_soft), shop.ticket_price);
        if (!left) return std::string("false");
        // The price has been taken by now; the value returned here is used as the ticket count in
        // the log line.
        const auto tickets = credit(ctx.tx, *rules, ctx.user_id, now, Balance::Tickets, 1);
        spdlog::info("shop: user={} bought a ticket for {} {} ({} left, {} tickets)", ctx.user_id, shop.ticket_price,
                     currency(shop.ticket_soft), *left, tickets);
        return std::string("true");
    });
}

}  // namespace kivo::server
