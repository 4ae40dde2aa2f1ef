/*
 * Keeps sign-in nonces as rows of one table, where used_at stays null until the nonce is spent.
 * Issuing inserts a row and consuming stamps it; the other functions count rows or delete them in
 * bounded numbers to keep the table small. All of them work inside the caller's transaction and
 * none commits it.
 */
#include "backend/auth/nonce.hpp"

#include "backend/auth/crypto.hpp"

namespace kivo::server {

// Expiry is stored as an absolute second: issued at 1000 with a ttl of 300, the nonce expires at
// 1300.
std::string issue_nonce(Transaction& tx, std::int64_t now, std::int64_t ttl_sec, std::string_view who) {
    std::string nonce = random_alnum(kNonceLength);
    tx.exec("INSERT INTO nonces (nonce, expires_at, peer) VALUES (?, ?, ?)", nonce, now + ttl_sec, who);
    return nonce;
}

NonceStatus consume_nonce(Transaction& tx, std::string_view nonce, std::int64_t now) {
    // Spent by the database in one conditional update: of two servers racing on one nonce, the
    // second one's update waits for the first's commit and then finds it used.
    if (tx.exec("UPDATE nonces SET used_at = ? WHERE nonce = ? AND used_at IS NULL", now, nonce).changes == 1) {
        auto row = tx.query_one("SELECT expires_at FROM nonces WHERE nonce = ?", nonce);
        // The update above also spends an expired nonce, so a second try reads as Used. Expiry
        // includes its own second: at 1300 a nonce with expires_at 1300 is Expired.
        return now >= row->integer(0) ? NonceStatus::Expired : NonceStatus::Fresh;
    }
    // No row changed, so the nonce is either spent already or not stored; this query tells the two
    // apart.
    return tx.query_one("SELECT 1 FROM nonces WHERE nonce = ?", nonce) ? NonceStatus::Used : NonceStatus::Unknown;
}

// With now 10000 and grace 3600, rows that expired before 6400 go, oldest first.
std::int64_t purge_nonces(Transaction& tx, std::int64_t now, std::int64_t batch, std::int64_t grace) {
    return tx
        .exec("DELETE FROM nonces WHERE nonce IN (SELECT nonce FROM nonces WHERE expires_at < ? ORDER BY expires_at LIMIT ?)",
              now - grace, batch)
        .changes;
}

std::int64_t count_nonces(Transaction& tx) { return tx.query_one("SELECT COUNT(*) FROM nonces")->integer(0); }

std::int64_t make_room_for(Transaction& tx, std::string_view who, std::int64_t now, std::int64_t keep) {
    const auto held =
        tx.query_one("SELECT COUNT(*) FROM nonces WHERE peer = ? AND expires_at > ? AND used_at IS NULL", who, now)->integer(0);
    // Below the share there is already room. Otherwise held - keep + 1 rows go: holding 5 with
    // keep 3 deletes 3, leaving 2 and room for the new one.
    if (held < keep) return 0;
    return tx
        .exec("DELETE FROM nonces WHERE nonce IN (SELECT nonce FROM nonces WHERE peer = ? AND expires_at > ? "
              "AND used_at IS NULL ORDER BY expires_at LIMIT ?)",
              who, now, held - keep + 1)
        .changes;
}

// Has no ordering, so which spent rows go first is left to the database.
std::int64_t forget_spent_nonces(Transaction& tx, std::int64_t batch) {
    return tx
        .exec("DELETE FROM nonces WHERE nonce IN (SELECT nonce FROM nonces WHERE used_at IS NOT NULL LIMIT ?)", batch)
        .changes;
}

std::string evict_from_heaviest(Transaction& tx, std::string_view who, std::int64_t now) {
    // A scan of the outstanding nonces, run only while the store is full.
    auto heaviest = tx.query_one(
        "SELECT peer, COUNT(*) AS held FROM nonces WHERE used_at IS NULL AND expires_at > ? AND peer <> ? "
        "GROUP BY peer ORDER BY held DESC LIMIT 1",
        now, who);
    // Counted separately because the query above leaves the caller's own group out.
    const auto own = tx.query_one("SELECT COUNT(*) FROM nonces WHERE used_at IS NULL AND expires_at > ? AND peer = ?",
                                  now, who)->integer(0);
    std::string victim;
    // The comparison is strict, so on a tie, say 5 against 5, the caller's own nonce goes.
    if (heaviest && heaviest->integer(1) > own) victim = heaviest->text(0);
    else if (own > 0) victim = std::string(who);  // the caller holds the most: its own oldest goes
    else return {};
    tx.exec("DELETE FROM nonces WHERE nonce IN (SELECT nonce FROM nonces WHERE peer = ? AND used_at IS NULL "
            "AND expires_at > ? ORDER BY expires_at LIMIT 1)",
            victim, now);
    return victim;
}

}  // namespace kivo::server
