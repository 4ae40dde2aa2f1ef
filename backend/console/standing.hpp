#pragma once
// What the operators decided about a player (banned, signed out everywhere) and the sign-in
// history they look at; read by the game API on every sign-in, refresh and RPC.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/store/store.hpp"

namespace kivo::server {

// The tables of the operator console: player standing, sign-in history, the audit log.
std::vector<Migration> console_migrations();

struct Standing {
    bool banned = false;
    std::int64_t signed_out_at = 0;  // tokens issued at or before this second are refused; 0 = never
};
Standing read_standing(Transaction& tx, std::string_view user_id);

// The refusal a banned player gets (Nakama's own wording; code 7).
inline constexpr std::string_view kBannedMessage = "User account banned.";

// One line of the sign-in history; keeps the newest 50 per player.
void record_signin(Transaction& tx, std::string_view user_id, std::int64_t now, std::string_view peer, bool created);

}  // namespace kivo::server
