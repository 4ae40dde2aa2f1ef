#pragma once
// One-time sign-in nonces: issued by getnonce, consumed by the first custom authentication that
// names them, whatever its outcome.
#include <cstdint>
#include <string>
#include <string_view>

#include "backend/store/store.hpp"

namespace kivo::server {

inline constexpr std::size_t kNonceLength = 24;  // alphanumeric, ~142 bits

std::string issue_nonce(Transaction& tx, std::int64_t now, std::int64_t ttl_sec);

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

}  // namespace kivo::server
