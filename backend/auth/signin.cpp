#include "backend/auth/signin.hpp"

#include "backend/auth/nonce.hpp"
#include "engine/eth/eth.hpp"

namespace kivo::server {

bool looks_like_address(std::string_view s) {
    if (s.size() != 42 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
    for (char c : s.substr(2))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<std::string> check_signin_proof(Store& store, const Settings& settings, std::string_view account_id,
                                              const std::map<std::string, std::string>& vars, std::int64_t now) {
    const std::string prefix = "Sign-in proof rejected: ";
    std::optional<NonceStatus> nonce_status;
    if (auto it = vars.find("nonce"); it != vars.end()) {
        nonce_status = store.with(Access::Write, [&](Transaction& tx) { return consume_nonce(tx, it->second, now); });
    }
    for (const char* name : kProofVars)
        if (!vars.contains(name)) return prefix + "the \"" + name + "\" var is missing";

    switch (*nonce_status) {
    case NonceStatus::Fresh: break;
    case NonceStatus::Unknown: return prefix + "the nonce was not issued by this server";
    case NonceStatus::Used: return prefix + "the nonce was already used";
    case NonceStatus::Expired: return prefix + "the nonce has expired";
    }

    const std::string& domain = vars.at("domain");
    bool domain_ok = false;
    for (const auto& d : settings.signin_domains) domain_ok = domain_ok || lower_ascii(d) == lower_ascii(domain);
    if (!domain_ok) return prefix + "the domain \"" + domain + "\" is not a sign-in domain of this server";

    if (!looks_like_address(account_id)) return prefix + "the account id is not a wallet address";

    const auto message = engine::eth::build_siwe_message(engine::eth::siwe_from_auth_vars(
        account_id, vars.at("aud"), domain, vars.at("statement"), vars.at("iat"), vars.at("nonce")));
    const auto signer = engine::eth::recover_personal(message, vars.at("signature"));
    if (!signer) return prefix + "the signature is malformed or recovers to no address";
    if (lower_ascii(*signer) != lower_ascii(account_id))
        return prefix + "the signature was not made by the account id's wallet";
    return std::nullopt;
}

}  // namespace kivo::server
