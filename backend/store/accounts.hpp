#pragma once
// The core tables: accounts (keyed by lower-cased wallet address), sign-in nonces, referrals.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/store/store.hpp"

namespace kivo::server {

struct Account {
    std::string id;        // UUID, the user id of the tokens
    std::string wallet;    // lower-case 0x address
    std::string username;  // letters only when we generate it
    std::string referral_code;
    std::int64_t created_at = 0;
};

std::vector<Migration> core_migrations();

std::optional<Account> find_account(Transaction& tx, std::string_view id);
std::optional<Account> find_account_by_wallet(Transaction& tx, std::string_view wallet);
std::optional<Account> find_account_by_referral_code(Transaction& tx, std::string_view code);

struct UsernameTaken : std::runtime_error {
    UsernameTaken() : std::runtime_error("Username is already in use.") {}
};
// Creates the account with a new UUID and referral code. An empty username picks 10 random
// letters; a given one that exists throws UsernameTaken.
Account create_account(Transaction& tx, std::string_view wallet, std::string_view username, std::int64_t now);

// Log-out: a sign-in's session and refresh tokens share their token id; a revoked id refuses
// both until `until` (the latest expiry any of its tokens can have), in every process.
void revoke_token(Transaction& tx, std::string_view tid, std::string_view user_id, std::int64_t until, std::int64_t now);
bool token_revoked(Transaction& tx, std::string_view tid);


// What a standard sign-in message carried beside the proof (its request id and resources, one
// per line); the newest 50 per player are kept.
void record_signin_message(Transaction& tx, std::string_view user_id, std::int64_t now, std::string_view request_id,
                           std::string_view resources);

// Referrals: the invited account is credited to the referrer at most once, never to itself.
enum class ReferralResult { Credited, AlreadyReferred, OwnLink, UnknownLink };
ReferralResult add_referral(Transaction& tx, std::string_view invited_id, std::string_view code, std::int64_t now);
std::int64_t referral_count(Transaction& tx, std::string_view referrer_id);

}  // namespace kivo::server
