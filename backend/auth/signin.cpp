/*
 * Checks a wallet's signed sign-in message against the settings, the clock and the stored nonces.
 * Both forms of the vars end in one SiweMessage, so the domain, version, chain and time checks are
 * written once. The nonce is spent before any failure is reported, and recovering the signer comes
 * last. The first failed check returns its text, and the caller's extras are touched only when all
 * have passed.
 */
#include "backend/auth/signin.hpp"

#include "backend/auth/nonce.hpp"
#include "engine/eth/eth.hpp"

namespace kivo::server {

bool looks_like_address(std::string_view s) {
    // The length is 2 + 40 characters, and testing it first makes the reads of s[0] and s[1] valid
    // for short input.
    if (s.size() != 42 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
    for (char c : s.substr(2))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    // The cast matters: tolower is undefined for negative values, which a plain char can hold for
    // bytes above 0x7f.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

namespace {
// Null means absent, which differs from present but empty. The pointer refers into the map and
// lives only as long as the entry does.
const std::string* var(const std::map<std::string, std::string>& vars, const char* name) {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : &it->second;
}

// Limits how much client text an error message repeats: 70 bytes come out as the first 64 and
// "...".
std::string shown(std::string_view s) { return std::string(s.substr(0, 64)) + (s.size() > 64 ? "..." : ""); }
}  // namespace

std::optional<std::string> check_signin_proof(Store& store, const Settings& settings, std::string_view account_id,
                                              const std::map<std::string, std::string>& vars, std::int64_t now,
                                              SigninExtras* extras) {
    const std::string prefix = "Sign-in proof rejected: ";
    const std::string* whole = var(vars, "message");
    std::optional<engine::eth::SiweMessage> parsed;
    std::string parse_error;
    // A failed parse is not reported yet. The code below then falls back to the "nonce" var, so a
    // nonce named there is still spent.
    if (whole) parsed = engine::eth::parse_siwe_message(*whole, &parse_error);

    // The nonce the message names is spent first, whatever else is wrong.
    const std::string* nonce = parsed ? &parsed->nonce : var(vars, "nonce");
    std::optional<NonceStatus> nonce_status;
    if (nonce) nonce_status = store.with(Access::Write, [&](Transaction& tx) { return consume_nonce(tx, *nonce, now); });

    engine::eth::SiweMessage m;
    if (whole) {
        if (!var(vars, "signature")) return prefix + "the \"signature\" var is missing";
        if (!parsed) return prefix + "the message is not an EIP-4361 message: " + parse_error;
        // Rebuilding must give back the text exactly. The signature covers the raw text while the
        // checks use the parsed fields, so the two must not be able to differ.
        if (engine::eth::build_siwe_message(*parsed) != *whole) return prefix + "the message is not in the EIP-4361 form";
        // Only the message's nonce was spent above, so a separate var that is present has to name
        // the same one.
        if (auto n = var(vars, "nonce"); n && *n != parsed->nonce) return prefix + "the \"nonce\" var is not the message's nonce";
        if (lower_ascii(parsed->address) != lower_ascii(account_id))
            return prefix + "the message's address is not the account id";
        if (!engine::eth::rfc3339_seconds(parsed->issued_at)) return prefix + "the message's Issued At is not an RFC 3339 time";
        m = *parsed;
    } else {
        // Must come before the vars.at calls, which throw on a missing key. The order of
        // kProofVars decides which missing var is named first.
        for (const char* name : kProofVars)
            if (!vars.contains(name)) return prefix + "the \"" + name + "\" var is missing";
        m = engine::eth::siwe_from_auth_vars(account_id, vars.at("aud"), vars.at("domain"), vars.at("statement"), vars.at("iat"),
                                     vars.at("nonce"));
        // Optional fields are part of the signed text, so they must be in m before the message is
        // rebuilt from it.
        if (auto v = var(vars, "exp")) m.expiration_time = *v;
        if (auto v = var(vars, "nbf")) m.not_before = *v;
        if (auto v = var(vars, "requestId")) m.request_id = *v;
        if (auto v = var(vars, "resources")) {
            // Blank lines are dropped: "a\n\nb" gives a and b. The last piece sets start to one
            // past the size, which ends the loop.
            for (std::size_t start = 0; start <= v->size();) {
                auto nl = v->find('\n', start);
                if (nl == std::string::npos) nl = v->size();
                if (nl > start) m.resources.push_back(v->substr(start, nl - start));
                start = nl + 1;
            }
        }
    }

    // The status has a value by now: a parsed message supplies a nonce, and both branches above
    // return when none was found.
    switch (*nonce_status) {
    case NonceStatus::Fresh: break;
    case NonceStatus::Unknown: return prefix + "the nonce was not issued by this server";
    case NonceStatus::Used: return prefix + "the nonce was already used";
    case NonceStatus::Expired: return prefix + "the nonce has expired";
    }

    // A domain may carry the page's scheme ("https://kivo.example"); the host part counts.
    std::string_view domain = m.domain;
    if (auto at = domain.find("://"); at != std::string_view::npos) domain = domain.substr(at + 3);
    bool domain_ok = false;
    // Letter case is ignored. Only the message's side loses its scheme; the configured names are
    // compared as written.
    for (const auto& d : settings.signin_domains) domain_ok = domain_ok || lower_ascii(d) == lower_ascii(domain);
    if (!domain_ok) return prefix + "the domain \"" + shown(m.domain) + "\" is not a sign-in domain of this server";

    if (!looks_like_address(account_id)) return prefix + "the account id is not a wallet address";
    if (m.version != "1") return prefix + "the message's Version is \"" + shown(m.version) + "\", not 1";
    // Compared as text, so "01" does not match chain 1.
    if (m.chain_id != std::to_string(settings.signin_chain_id))
        return prefix + "the message is for chain " + shown(m.chain_id) + ", not this game's chain " +
               std::to_string(settings.signin_chain_id);
    if (!m.expiration_time.empty()) {
        auto exp = engine::eth::rfc3339_seconds(m.expiration_time);
        if (!exp) return prefix + "the Expiration Time \"" + shown(m.expiration_time) + "\" is not an RFC 3339 time";
        // The expiry second is already too late, while the Not Before second below is allowed: at
        // now 100, an expiry of 100 fails and a Not Before of 100 passes.
        if (now >= *exp) return prefix + "the message expired at " + m.expiration_time;
    }
    if (!m.not_before.empty()) {
        auto nbf = engine::eth::rfc3339_seconds(m.not_before);
        if (!nbf) return prefix + "the Not Before \"" + shown(m.not_before) + "\" is not an RFC 3339 time";
        if (now < *nbf) return prefix + "the message is not valid before " + m.not_before;
    }

    // The signer is recovered from the exact bytes signed, so a message that was sent whole is
    // used untouched and the other form is rebuilt from its fields.
    const auto message = whole ? *whole : engine::eth::build_siwe_message(m);
    const auto signer = engine::eth::recover_personal(message, vars.at("signature"));
    if (!signer) return prefix + "the signature is malformed or recovers to no address";
    // Recovery yields whichever address fits the signature, so a result alone proves nothing until
    // it equals the account id. Letter case is ignored because it does not change an address.
    if (lower_ascii(*signer) != lower_ascii(account_id))
        return prefix + "the signature was not made by the account id's wallet";
    if (extras) {
        extras->request_id = m.request_id;
        // Cleared first so that reused extras do not keep old lines. The separator goes in only
        // once text is present, so a and b give "a\nb".
        extras->resources.clear();
        for (const auto& r : m.resources) extras->resources += (extras->resources.empty() ? "" : "\n") + r;
    }
    return std::nullopt;
}

}  // namespace kivo::server
