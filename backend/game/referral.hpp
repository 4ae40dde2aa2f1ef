#pragma once
// Referral links: base URL setting + the player's unguessable code.
#include <optional>
#include <string>
#include <string_view>

#include "backend/config/settings.hpp"
#include "backend/store/accounts.hpp"

namespace kivo::server {

std::string referral_link(const Settings& s, const Account& a);
// The code in a typed or pasted link: the text after its last '/', surrounding blanks and one
// trailing '/' ignored, so "https://host/invite/CODE", "host/invite/CODE/" and "CODE" all give
// CODE. nullopt when that part is empty or not alphanumeric.
std::optional<std::string> referral_code_in(std::string_view text);

}  // namespace kivo::server
