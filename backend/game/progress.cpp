// The progress area: one XP total per player. The level is the client's reading of it through the
// game's level table, so only the total needs to be authoritative.
#include "backend/game/progress.hpp"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "backend/game/areas.hpp"

namespace kivo::server {

namespace {
// Keeps each player's XP total in the progress table and reports it over one RPC. Registration
// sets up the table and the RPC, then checks the win amounts once; afterwards a caller can look up
// a game's amount with win_xp and pass it to add_xp, which reads, caps and stores the total in the
// caller's transaction. These names are the exact key set that "win_xp" must have.
constexpr const char* kGames[] = {"memory", "training"};
}

std::int64_t player_xp(Transaction& tx, std::string_view user_id) {
    auto row = tx.query_one("SELECT xp FROM progress WHERE user_id = ?", user_id);
    return row ? row->integer(0) : 0;
}

void add_xp(Transaction& tx, std::string_view user_id, std::int64_t amount) {
    if (amount <= 0) return;  // touches nothing, so a game without XP needs no progress table
    const std::int64_t before = player_xp(tx, user_id);
    // Capping the amount before adding keeps the 64-bit sum from overflowing however large the
    // amount is. With 2147483600 stored and 100 added, the result is 2147483647 and the log shows
    // +47.
    const std::int64_t after = std::min(kMaxXp, before + std::min(amount, kMaxXp));
    tx.exec("INSERT INTO progress (user_id, xp) VALUES (?, ?) ON CONFLICT (user_id) DO UPDATE SET xp = excluded.xp",
            user_id, after);
    spdlog::info("progress: {} +{} XP ({})", user_id, after - before, after);
}

// Falls back to 0 at each step that finds nothing usable, rather than throwing. The range is not
// tested here; that rests on the registration check.
std::int64_t win_xp(const Content& content, std::string_view game) {
    const nlohmann::json* j = content.find("progress");
    if (!j || !j->is_object()) return 0;
    auto wins = j->find("win_xp");
    if (wins == j->end() || !wins->is_object()) return 0;
    auto it = wins->find(std::string(game));
    return it != wins->end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

void register_progress_area(Registry& reg, const Content& content) {
    reg.add_migrations("progress", {
        "CREATE TABLE progress ("
        " user_id TEXT PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,"
        " xp BIGINT NOT NULL)",
    });
    reg.add_rpc(
        "rpcGetProgress",
        [](RpcContext& ctx, std::string_view payload) -> std::string {
            if (!payload.empty()) throw RpcError{3, "rpcGetProgress takes no payload"};
            return nlohmann::json{{"Xp", player_xp(ctx.tx, ctx.user_id)}}.dump();
        },
        {Auth::Session, Access::Read});

    // The amounts are checked once here, so a win never meets a bad file.
    const nlohmann::json* file = content.find("progress");
    // The table and the RPC are already registered at this point, so without the file totals can
    // still be read while win_xp yields 0.
    if (!file) {
        spdlog::warn("progress: no progress.json in {}; wins earn no XP", content.dir().string());
        return;
    }
    const nlohmann::json& j = *file;
    const auto wins = j.is_object() ? j.find("win_xp") : j.end();
    if (!j.is_object() || wins == j.end() || !wins->is_object())
        throw std::runtime_error("progress.json: \"win_xp\" must be an object of XP per won game");
    for (const char* game : kGames) {
        auto it = wins->find(game);
        // The type test must come first, since get would convert 2.5 to 2 and throw on a string.
        if (it == wins->end() || !it->is_number_integer() || it->get<std::int64_t>() < 0 ||
            it->get<std::int64_t>() > 1000000)
            throw std::runtime_error(std::string("progress.json: \"win_xp.") + game + "\" must be an integer in 0..1000000");
    }
    // Both known games are present by now, so this pass catches extra keys.
    for (auto it = wins->begin(); it != wins->end(); ++it)
        if (std::find(std::begin(kGames), std::end(kGames), it.key()) == std::end(kGames))
            throw std::runtime_error("progress.json: \"win_xp\" names an unknown game \"" + it.key() + "\"");
}

}  // namespace kivo::server
