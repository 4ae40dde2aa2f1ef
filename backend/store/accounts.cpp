/*
 * Defines the core schema as ordered steps and runs the SQL on accounts, referrals, revoked tokens
 * and sign-in messages. No state is kept here: the SQL runs in the caller's transaction, so what
 * it reads and writes commits or rolls back with the rest of that work. Uniqueness and referral
 * rules rest on the tables' constraints, and the code turns a broken one into a result, a retry or
 * an exception.
 */
#include "backend/store/accounts.hpp"

#include "backend/auth/crypto.hpp"

namespace kivo::server {

// The PostgreSQL store records applied steps by area and version and skips them later, so a change
// to the schema goes into a new version; text edited in an old step would not reach existing
// databases. That store also widens INTEGER to BIGINT before it runs a step.
std::vector<Migration> core_migrations() {
    return {
        {"core", 1, R"sql(
CREATE TABLE accounts (
  id TEXT PRIMARY KEY,
  wallet TEXT NOT NULL UNIQUE,
  username TEXT NOT NULL UNIQUE,
  referral_code TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL
);
CREATE TABLE nonces (
  nonce TEXT PRIMARY KEY,
  expires_at INTEGER NOT NULL,
  used_at INTEGER
);
CREATE INDEX nonces_by_expiry ON nonces (expires_at);
CREATE TABLE referrals (
  invited_id TEXT PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,
  referrer_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  CHECK (invited_id <> referrer_id)
);
CREATE INDEX referrals_by_referrer ON referrals (referrer_id);
)sql"},
        // The client address (an IPv6 /64 as one) each nonce went to, for the cap per address.
        {"core", 2, R"sql(
ALTER TABLE nonces ADD COLUMN peer TEXT NOT NULL DEFAULT '';
CREATE INDEX nonces_by_peer ON nonces (peer, expires_at);
)sql"},
        // Log-out (revoked sign-ins, by token id, kept until their last token would have expired),
        // the account's profile (GET/PUT /v2/account) and what a standard sign-in message carried.
        {"core", 3, R"sql(
CREATE TABLE revoked_tokens (
  tid TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  until INTEGER NOT NULL
);
CREATE INDEX revoked_tokens_by_until ON revoked_tokens (until);
ALTER TABLE accounts ADD COLUMN display_name TEXT NOT NULL DEFAULT '';
ALTER TABLE accounts ADD COLUMN avatar_url TEXT NOT NULL DEFAULT '';
ALTER TABLE accounts ADD COLUMN lang_tag TEXT NOT NULL DEFAULT 'en';
ALTER TABLE accounts ADD COLUMN location TEXT NOT NULL DEFAULT '';
ALTER TABLE accounts ADD COLUMN timezone TEXT NOT NULL DEFAULT '';
ALTER TABLE accounts ADD COLUMN metadata TEXT NOT NULL DEFAULT '{}';
ALTER TABLE accounts ADD COLUMN updated_at INTEGER NOT NULL DEFAULT 0;
CREATE TABLE signin_messages (
  user_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  at INTEGER NOT NULL,
  request_id TEXT NOT NULL,
  resources TEXT NOT NULL
);
CREATE INDEX signin_messages_by_user ON signin_messages (user_id, at);
)sql"},
    };
}

namespace {
// The column order is the one in which one() reads them into Account.
constexpr const char* kSelect = "SELECT id, wallet, username, referral_code, created_at FROM accounts WHERE ";

std::optional<Account> one(std::optional<Row> r) {
    if (!r) return std::nullopt;
    return Account{r->text(0), r->text(1), r->text(2), r->text(3), r->integer(4)};
}
}  // namespace

std::optional<Account> find_account(Transaction& tx, std::string_view id) {
    return one(tx.query_one(std::string(kSelect) + "id = ?", id));
}
std::optional<Account> find_account_by_wallet(Transaction& tx, std::string_view wallet) {
    return one(tx.query_one(std::string(kSelect) + "wallet = ?", wallet));
}
std::optional<Account> find_account_by_referral_code(Transaction& tx, std::string_view code) {
    return one(tx.query_one(std::string(kSelect) + "referral_code = ?", code));
}

Account create_account(Transaction& tx, std::string_view wallet, std::string_view username, std::int64_t now) {
    Account a;
    a.wallet = std::string(wallet);
    a.created_at = now;
    // Looked up first so that a taken name is reported without a failed INSERT.
    if (!username.empty() && tx.query_one("SELECT 1 FROM accounts WHERE username = ?", username)) throw UsernameTaken();
    // Random ids collide with negligible odds; a generated username or code may, so retry those.
    for (int attempt = 0;; ++attempt) {
        a.id = uuid_v4();
        a.username = username.empty() ? random_letters(10) : std::string(username);
        a.referral_code = random_alnum(20);
        try {
            tx.exec("INSERT INTO accounts (id, wallet, username, referral_code, created_at) VALUES (?, ?, ?, ?, ?)", a.id,
                    a.wallet, a.username, a.referral_code, a.created_at);
            return a;
        } catch (const StoreError& e) {
            // Errors other than a broken constraint are not retried, and the fifth failed INSERT
            // (attempt 4) is final.
            if (!e.constraint || attempt >= 4) throw;
            // Another transaction may have taken the name since the first look; new random values
            // would not help then.
            if (!username.empty() && tx.query_one("SELECT 1 FROM accounts WHERE username = ?", username))
                throw UsernameTaken();
            // The wallet stays the same on each attempt, so an account that already has it makes
            // the store's error final; otherwise a random value collided and the loop draws new
            // ones.
            if (tx.query_one("SELECT 1 FROM accounts WHERE wallet = ?", wallet)) throw;
        }
    }
}

void revoke_token(Transaction& tx, std::string_view tid, std::string_view user_id, std::int64_t until,
                  std::int64_t now) {
    // A second log-out of the same token id keeps the later time: until 500 followed by 300 leaves
    // 500.
    tx.exec("INSERT INTO revoked_tokens (tid, user_id, until) VALUES (?, ?, ?) ON CONFLICT (tid) DO UPDATE SET "
            "until = CASE WHEN excluded.until > revoked_tokens.until THEN excluded.until ELSE revoked_tokens.until END",
            tid, user_id, until);
    // Rows past their last token's expiry refuse nothing any more; a log-out sweeps a few.
    tx.exec("DELETE FROM revoked_tokens WHERE tid IN (SELECT tid FROM revoked_tokens WHERE until < ? LIMIT 100)", now);
}

// The row's mere presence refuses the token; `until` only decides when revoke_token may sweep it.
bool token_revoked(Transaction& tx, std::string_view tid) {
    return tx.query_one("SELECT 1 FROM revoked_tokens WHERE tid = ?", tid).has_value();
}

void record_signin_message(Transaction& tx, std::string_view user_id, std::int64_t now, std::string_view request_id,
                           std::string_view resources) {
    tx.exec("INSERT INTO signin_messages (user_id, at, request_id, resources) VALUES (?, ?, ?, ?)", user_id, now,
            request_id, resources);
    // OFFSET 49 picks the 50th newest row, so with fewer than 50 nothing is deleted. Rows as old
    // as that one stay, so equal times can leave more than 50.
    auto old = tx.query_one("SELECT at FROM signin_messages WHERE user_id = ? ORDER BY at DESC LIMIT 1 OFFSET 49",
                            user_id);
    if (old) tx.exec("DELETE FROM signin_messages WHERE user_id = ? AND at < ?", user_id, old->integer(0));
}

ReferralResult add_referral(Transaction& tx, std::string_view invited_id, std::string_view code, std::int64_t now) {
    auto referrer = find_account_by_referral_code(tx, code);
    if (!referrer) return ReferralResult::UnknownLink;
    if (referrer->id == invited_id) return ReferralResult::OwnLink;
    // invited_id is the primary key, so an account's first referrer stands: a second INSERT does
    // nothing and reports 0 changes instead of an error.
    auto r = tx.exec("INSERT INTO referrals (invited_id, referrer_id, created_at) VALUES (?, ?, ?) "
                     "ON CONFLICT (invited_id) DO NOTHING",
                     invited_id, referrer->id, now);
    return r.changes == 1 ? ReferralResult::Credited : ReferralResult::AlreadyReferred;
}

std::int64_t referral_count(Transaction& tx, std::string_view referrer_id) {
    // COUNT(*) yields a row also for zero referrals, so the result can be dereferenced.
    return tx.query_one("SELECT COUNT(*) FROM referrals WHERE referrer_id = ?", referrer_id)->integer(0);
}

}  // namespace kivo::server
