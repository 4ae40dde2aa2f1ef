#include "backend/store/accounts.hpp"

#include "backend/auth/crypto.hpp"

namespace kivo::server {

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
    };
}

namespace {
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
            if (!e.constraint || attempt >= 4) throw;
            if (!username.empty() && tx.query_one("SELECT 1 FROM accounts WHERE username = ?", username))
                throw UsernameTaken();
            if (tx.query_one("SELECT 1 FROM accounts WHERE wallet = ?", wallet)) throw;
        }
    }
}

ReferralResult add_referral(Transaction& tx, std::string_view invited_id, std::string_view code, std::int64_t now) {
    auto referrer = find_account_by_referral_code(tx, code);
    if (!referrer) return ReferralResult::UnknownLink;
    if (referrer->id == invited_id) return ReferralResult::OwnLink;
    auto r = tx.exec("INSERT INTO referrals (invited_id, referrer_id, created_at) VALUES (?, ?, ?) "
                     "ON CONFLICT (invited_id) DO NOTHING",
                     invited_id, referrer->id, now);
    return r.changes == 1 ? ReferralResult::Credited : ReferralResult::AlreadyReferred;
}

std::int64_t referral_count(Transaction& tx, std::string_view referrer_id) {
    return tx.query_one("SELECT COUNT(*) FROM referrals WHERE referrer_id = ?", referrer_id)->integer(0);
}

}  // namespace kivo::server
