#pragma once
// The player's XP, kept here only: wins in the mini-games credit it inside their own transaction
// and the client reads the total (rpcGetProgress) to show the level.
#include <cstdint>
#include <string_view>

#include "backend/game/registry.hpp"

namespace kivo::server {

// The total stops here: the client keeps it in a 32-bit counter.
inline constexpr std::int64_t kMaxXp = 2147483647;

// 0 for a player who never earned any.
std::int64_t player_xp(Transaction& tx, std::string_view user_id);

// Adds `amount` to the total, capped at kMaxXp; an amount of 0 or less changes nothing.
void add_xp(Transaction& tx, std::string_view user_id, std::int64_t amount);

// The XP a won game of `game` ("memory", "training") earns, from the content's progress.json;
// 0 when the content has no progress file (the area refuses to start without it).
std::int64_t win_xp(const Content& content, std::string_view game);

}  // namespace kivo::server
