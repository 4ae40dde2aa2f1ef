// rpcChangeClothInCloset: the pet's outfit. The "TShirt" category is the NFT look, chosen among
// the NFTs the wallet holds; the soft categories step through the clothes of that category the
// player bought (the wardrobe) and a "none" entry that takes the category off.
#include <memory>

#include <nlohmann/json.hpp>

#include "backend/game/areas.hpp"
#include "backend/game/nft.hpp"
#include "backend/game/payload.hpp"
#include "backend/game/wardrobe.hpp"
#include "backend/store/accounts.hpp"

namespace kivo::server {

using json = nlohmann::json;

namespace {

struct ClothSwitcher {
    std::string type;
    int direction;
};

ClothSwitcher parse_switcher(std::string_view payload) {
    const json j = payload_object(payload, "{\"Type\": category, \"Direction\": -1, 0 or 1}");
    auto type = j.find("Type");
    if (type == j.end() || !type->is_string()) throw RpcError{3, "\"Type\" must be a string"};
    return {type->get<std::string>(), static_cast<int>(int_member(j, "Direction", -1, 1))};
}

// The NFT worn after stepping `direction` through the held tokens; a worn token the wallet no
// longer holds is replaced by the first held one.
std::string switch_nft(RpcContext& ctx, const NftRegistry& nfts, int direction) {
    auto account = find_account(ctx.tx, ctx.user_id);
    if (!account) throw RpcError{5, "User account not found."};
    const auto held = nfts.tokens_of(account->wallet, ctx.settings.nft_starter_look);
    auto row = ctx.tx.query_one("SELECT token_id FROM closet_nft WHERE user_id = ?", ctx.user_id);
    const std::string worn = row && !row->is_null(0) ? row->text(0) : "";

    const NftToken* now = nullptr;
    if (!held.empty()) {
        std::ptrdiff_t at = -1;
        for (std::size_t i = 0; i < held.size(); ++i)
            if (held[i]->id == worn) at = static_cast<std::ptrdiff_t>(i);
        const auto n = static_cast<std::ptrdiff_t>(held.size());
        if (at < 0) now = held[0];
        else now = held[static_cast<std::size_t>(((at + direction) % n + n) % n)];
    }
    const std::string now_id = now ? now->id : "";
    if (now_id != worn || !row) {
        ctx.tx.exec("INSERT INTO closet_nft (user_id, token_id) VALUES (?, ?) "
                    "ON CONFLICT (user_id) DO UPDATE SET token_id = excluded.token_id",
                    ctx.user_id, now ? Value(now_id) : Value(nullptr));
    }
    return now ? now->metadate : "null";
}

// What a soft category answers when nothing is worn: a name without a sprite, so the layer empties.
constexpr std::string_view kNone = "none";

// Steps through [none, owned items in buying order]; an item worn but no longer owned counts as none.
std::string switch_soft(RpcContext& ctx, const std::string& category, int direction) {
    std::vector<std::string> ring{std::string(kNone)};
    for (auto& item : wardrobe_items(ctx.tx, ctx.user_id, category)) ring.push_back(std::move(item));
    auto row = ctx.tx.query_one("SELECT item FROM closet_worn WHERE user_id = ? AND category = ?", ctx.user_id,
                                category);
    std::size_t at = 0;
    if (row)
        for (std::size_t i = 0; i < ring.size(); ++i)
            if (ring[i] == row->text(0)) at = i;
    const auto n = static_cast<std::ptrdiff_t>(ring.size());
    const auto next = static_cast<std::size_t>(((static_cast<std::ptrdiff_t>(at) + direction) % n + n) % n);
    if (direction != 0 || (row && row->text(0) != ring[next])) {
        ctx.tx.exec("INSERT INTO closet_worn (user_id, category, item) VALUES (?, ?, ?) "
                    "ON CONFLICT (user_id, category) DO UPDATE SET item = excluded.item",
                    ctx.user_id, category, ring[next]);
    }
    return json(ring[next]).dump();
}

}  // namespace

void register_closet_area(Registry& r, const Content& content) {
    r.add_migrations("closet", {
        R"sql(
CREATE TABLE closet_nft (
  user_id TEXT PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,
  token_id TEXT
);
)sql",
        R"sql(
CREATE TABLE closet_worn (
  user_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  category TEXT NOT NULL,
  item TEXT NOT NULL,
  PRIMARY KEY (user_id, category)
);
)sql",
    });
    auto nfts = std::make_shared<const NftRegistry>(NftRegistry::from_content(content));
    r.add_rpc("rpcChangeClothInCloset", [nfts](RpcContext& ctx, std::string_view payload) {
        const auto sw = parse_switcher(payload);
        if (sw.type == "TShirt") return switch_nft(ctx, *nfts, sw.direction);
        if (is_cloth_category(sw.type)) return switch_soft(ctx, sw.type, sw.direction);
        throw RpcError{3, "Unknown cloth type \"" + sw.type + "\""};
    });
}

}  // namespace kivo::server
