#include "backend/auth/nonce.hpp"

#include "backend/auth/crypto.hpp"

namespace kivo::server {

std::string issue_nonce(Transaction& tx, std::int64_t now, std::int64_t ttl_sec) {
    std::string nonce = random_alnum(kNonceLength);
    tx.exec("INSERT INTO nonces (nonce, expires_at) VALUES (?, ?)", nonce, now + ttl_sec);
    return nonce;
}

NonceStatus consume_nonce(Transaction& tx, std::string_view nonce, std::int64_t now) {
    auto row = tx.query_one("SELECT expires_at, used_at FROM nonces WHERE nonce = ?", nonce);
    if (!row) return NonceStatus::Unknown;
    if (!row->is_null(1)) return NonceStatus::Used;
    tx.exec("UPDATE nonces SET used_at = ? WHERE nonce = ?", now, nonce);
    return now >= row->integer(0) ? NonceStatus::Expired : NonceStatus::Fresh;
}

void purge_nonces(Transaction& tx, std::int64_t now) {
    tx.exec("DELETE FROM nonces WHERE expires_at < ?", now - 3600);
}

}  // namespace kivo::server
