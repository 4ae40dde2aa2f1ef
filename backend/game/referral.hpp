#pragma once
// Referral links: base URL setting + the player's unguessable code, and the rules of crediting one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/config/settings.hpp"
#include "backend/game/registry.hpp"
#include "backend/store/accounts.hpp"

namespace kivo::server {

// The length of the codes create_account makes (letters and digits).
inline constexpr std::size_t kReferralCodeLength = 20;

std::string referral_link(const Settings& s, const Account& a);
// The code in a typed or pasted link: the text after its last '/', surrounding blanks and one
// trailing '/' ignored, so "https://host/invite/CODE", "host/invite/CODE/" and "CODE" all give
// CODE. nullopt when that part is empty or not alphanumeric.
std::optional<std::string> referral_code_in(std::string_view text);

// Whether a username a player chooses reads like a wallet address ("0x" and hex digits, or 40 hex
// digits) or a referral code (the generated form: 20 letters and digits): both are public, and an
// operator searching for one must not find a stranger. Sign-in and account updates refuse them.
bool username_looks_reserved(std::string_view username);

// Who may credit whom (assets/server/referral.json): the invited account was made after the
// referrer's (the link existed) and enters the link within `credit_window_sec` of being made; no
// credit back to a player who was credited by the other within `mutual_window_sec`; at most
// `daily_cap` credits per referrer in any 24 hours.
struct ReferralRules {
    std::int64_t credit_window_sec = 86400;
    std::int64_t mutual_window_sec = 30 * 86400;
    std::int64_t daily_cap = 20;
    // Throws std::runtime_error naming the bad key; the built-in values without the file.
    static ReferralRules from_content(const Content& content);
};

}  // namespace kivo::server
