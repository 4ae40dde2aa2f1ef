#include "backend/auth/nonce.hpp"

#include "backend/auth/crypto.hpp"

namespace kivo::server {

std::string issue_nonce(Transaction& tx, std::int64_t now, std::int64_t ttl_sec) {
    std::string nonce = random_alnum(kNonceLength);
    tx.exec("INSERT INTO nonces (nonce, expires_at) VALUES (?, ?)", nonce, now + ttl_sec);
    return nonce;
}

NonceStatus consume_nonce(Transaction& tx, std::string_view nonce, std::int64_t now) {
    // Spent by the database in one conditional update: of two servers racing on one nonce, the
    // second one's update waits for the first's commit and then finds it used.
    if (tx.exec("UPDATE nonces SET used_at = ? WHERE nonce = ? AND used_at IS NULL", now, nonce).changes == 1) {
        auto row = tx.query_one("SELECT expires_at FROM nonces WHERE nonce = ?", nonce);
        return now >= row->integer(0) ? NonceStatus::Expired : NonceStatus::Fresh;
    }
    return tx.query_one("SELECT 1 FROM nonces WHERE nonce = ?", nonce) ? NonceStatus::Used : NonceStatus::Unknown;
}

std::int64_t purge_nonces(Transaction& tx, std::int64_t now, std::int64_t batch, std::int64_t grace) {
    return tx
        .exec("DELETE FROM nonces WHERE nonce IN (SELECT nonce FROM nonces WHERE expires_at < ? ORDER BY expires_at LIMIT ?)",
              now - grace, batch)
        .changes;
}

std::int64_t count_nonces(Transaction& tx) { return tx.query_one("SELECT COUNT(*) FROM nonces")->integer(0); }

}  // namespace kivo::server
