#include "backend/console/standing.hpp"

namespace kivo::server {

std::vector<Migration> console_migrations() {
    return {
        {"console", 1,
         "CREATE TABLE player_standing ("
         " user_id TEXT PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,"
         " banned INTEGER NOT NULL DEFAULT 0, ban_reason TEXT NOT NULL DEFAULT '',"
         " signed_out_at BIGINT NOT NULL DEFAULT 0)"},
        {"console", 2,
         "CREATE TABLE signin_history ("
         " user_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,"
         " at BIGINT NOT NULL, peer TEXT NOT NULL, created INTEGER NOT NULL);"
         "CREATE INDEX signin_history_user ON signin_history (user_id, at)"},
        // Written by the console only, never updated or deleted by it; no foreign key, so the
        // record outlives the account it is about.
        {"console", 3,
         "CREATE TABLE console_audit ("
         " id TEXT PRIMARY KEY, at_ms BIGINT NOT NULL, operator TEXT NOT NULL, action TEXT NOT NULL,"
         " user_id TEXT NOT NULL, detail TEXT NOT NULL, reason TEXT NOT NULL);"
         "CREATE INDEX console_audit_at ON console_audit (at_ms);"
         "CREATE INDEX console_audit_user ON console_audit (user_id, at_ms)"},
        // The log's order: a number the database hands out under one row's lock, so two actions
        // committing at once on PostgreSQL still get distinct numbers in commit order. Rows
        // written before it are numbered by their time.
        {"console", 4,
         "ALTER TABLE console_audit ADD COLUMN seq BIGINT NOT NULL DEFAULT 0;"
         "UPDATE console_audit SET seq = (SELECT COUNT(*) FROM console_audit b WHERE b.at_ms < console_audit.at_ms"
         " OR (b.at_ms = console_audit.at_ms AND b.id <= console_audit.id));"
         "CREATE UNIQUE INDEX console_audit_by_seq ON console_audit (seq);"
         "CREATE TABLE console_audit_seq (one INTEGER PRIMARY KEY CHECK (one = 1), last BIGINT NOT NULL);"
         "INSERT INTO console_audit_seq (one, last) SELECT 1, COALESCE(MAX(seq), 0) FROM console_audit"},
    };
}

Standing read_standing(Transaction& tx, std::string_view user_id) {
    Standing s;
    if (auto row = tx.query_one("SELECT banned, signed_out_at FROM player_standing WHERE user_id = ?", user_id)) {
        s.banned = row->integer(0) != 0;
        s.signed_out_at = row->integer(1);
    }
    return s;
}

void record_signin(Transaction& tx, std::string_view user_id, std::int64_t now, std::string_view peer, bool created) {
    tx.exec("INSERT INTO signin_history (user_id, at, peer, created) VALUES (?, ?, ?, ?)", user_id, now, peer, created);
    // Only the newest lines matter to support; the table stays small.
    auto old = tx.query_one("SELECT at FROM signin_history WHERE user_id = ? ORDER BY at DESC LIMIT 1 OFFSET 49",
                            user_id);
    if (old) tx.exec("DELETE FROM signin_history WHERE user_id = ? AND at < ?", user_id, old->integer(0));
}

}  // namespace kivo::server
