#pragma once
// One-time sign-in nonces: issued by getnonce, consumed by the first custom authentication that
// names them, whatever its outcome. Each remembers the client address (group) it went to, so a
// flood is bounded where it comes from: an address past its share loses its own oldest nonces,
// and a full store loses the oldest of the address holding the most, never a newcomer's room.
#include <cstdint>
#include <string>
#include <string_view>

#include "backend/store/store.hpp"

namespace kivo::server {

inline constexpr std::size_t kNonceLength = 24;  // alphanumeric, ~142 bits

// `who` is the client's address group (http::address_group).
std::string issue_nonce(Transaction& tx, std::int64_t now, std::int64_t ttl_sec, std::string_view who = {});

enum class NonceStatus { Fresh, Unknown, Used, Expired };
// Marks the nonce used and says what it was before.
NonceStatus consume_nonce(Transaction& tx, std::string_view nonce, std::int64_t now);

// Forgets up to `batch` nonces that expired more than an hour ago (kept that long so a late reuse
// still reads as "used" or "expired" rather than "unknown"); returns how many. Small batches keep
// each call short however many rows a flood left behind.
// `grace` is that hour; 0 forgets every expired one (when the store is full).
std::int64_t purge_nonces(Transaction& tx, std::int64_t now, std::int64_t batch = 200, std::int64_t grace = 3600);
// Nonces stored (outstanding, and spent or expired ones not purged yet).
std::int64_t count_nonces(Transaction& tx);

// Outstanding (unspent, unexpired) nonces of `who` beyond `keep - 1` are forgotten, oldest first,
// so the one issued next keeps it at `keep`; returns how many went.
std::int64_t make_room_for(Transaction& tx, std::string_view who, std::int64_t now, std::int64_t keep);

// For a full store: up to `batch` spent nonces go (a replay of one then reads as unknown, still
// refused); returns how many.
std::int64_t forget_spent_nonces(Transaction& tx, std::int64_t batch = 200);

// For a full store with nothing spent or expired left: the oldest outstanding nonce of the address
// group holding the most goes; the caller's own (`who`) when it holds at least as many as any
// other. Returns that group ("" when nothing was outstanding).
std::string evict_from_heaviest(Transaction& tx, std::string_view who, std::int64_t now);

}  // namespace kivo::server
