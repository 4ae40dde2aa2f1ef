// Referrals: crediting the link typed on the sign-in screen, checking a link, and the referral
// panel's own link and count.
#include "backend/game/referral.hpp"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "backend/api/nakama.hpp"
#include "backend/game/areas.hpp"

namespace kivo::server {

std::string referral_link(const Settings& s, const Account& a) { return s.referral_base_url + a.referral_code; }

std::optional<std::string> referral_code_in(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.back() == '/') text.remove_suffix(1);
    if (auto slash = text.rfind('/'); slash != std::string_view::npos) text = text.substr(slash + 1);
    if (text.empty() || text.size() > 64) return std::nullopt;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
    return std::string(text);
}

bool username_looks_reserved(std::string_view u) {
    auto hex = [](std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c); }); };
    auto alnum = [](std::string_view s) { return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c); }); };
    if ((u.starts_with("0x") || u.starts_with("0X")) && hex(u.substr(2))) return true;
    if (u.size() == 40 && hex(u)) return true;
    return u.size() == kReferralCodeLength && alnum(u);
}

ReferralRules ReferralRules::from_content(const Content& content) {
    ReferralRules r;
    const auto* j = content.find("referral");
    if (!j) return r;
    if (!j->is_object()) throw std::runtime_error("referral.json: must be an object");
    auto read = [&](const char* key, std::int64_t& into, std::int64_t lo, std::int64_t hi) {
        auto it = j->find(key);
        if (it == j->end()) return;
        if (!it->is_number_integer() || it->get<std::int64_t>() < lo || it->get<std::int64_t>() > hi)
            throw std::runtime_error(std::string("referral.json: \"") + key + "\" must be an integer in " +
                                     std::to_string(lo) + ".." + std::to_string(hi));
        into = it->get<std::int64_t>();
    };
    for (const auto& [key, value] : j->items())
        if (key != "credit_window_sec" && key != "mutual_window_sec" && key != "daily_cap")
            throw std::runtime_error("referral.json: unknown key \"" + key + "\" (credit_window_sec, mutual_window_sec, daily_cap)");
    read("credit_window_sec", r.credit_window_sec, 60, 365 * 86400);
    read("mutual_window_sec", r.mutual_window_sec, 0, 10 * 365 * 86400);
    read("daily_cap", r.daily_cap, 1, 1'000'000);
    return r;
}

namespace {

// Why a link does not count for this player, or "" when it is credited now.
std::string credit(Transaction& tx, const ReferralRules& rules, std::string_view user_id, std::string_view code,
                   std::int64_t now) {
    const auto referrer = find_account_by_referral_code(tx, code);
    if (!referrer) return "unknown link";
    if (referrer->id == user_id) return "own link";
    if (tx.query_one("SELECT 1 FROM referrals WHERE invited_id = ?", user_id)) return "already referred";
    const auto invited = find_account(tx, user_id);
    if (!invited) return "unknown account";
    // An account older than the link, or one entering it long after it was made, was not brought
    // in by it.
    if (invited->created_at < referrer->created_at) return "joined before the link";
    if (now - invited->created_at > rules.credit_window_sec) return "too late";
    if (tx.query_one("SELECT 1 FROM referrals WHERE invited_id = ? AND referrer_id = ? AND created_at > ?", referrer->id,
                     user_id, now - rules.mutual_window_sec))
        return "mutual";
    // The referrer's row orders concurrent credits to one link (PostgreSQL), so the cap is exact.
    tx.exec("UPDATE accounts SET created_at = created_at WHERE id = ?", referrer->id);
    if (tx.query_one("SELECT COUNT(*) FROM referrals WHERE referrer_id = ? AND created_at > ?", referrer->id, now - 86400)
            ->integer(0) >= rules.daily_cap)
        return "daily cap";
    switch (add_referral(tx, user_id, code, now)) {
    case ReferralResult::Credited: return "";
    case ReferralResult::AlreadyReferred: return "already referred";
    case ReferralResult::OwnLink: return "own link";
    case ReferralResult::UnknownLink: return "unknown link";
    }
    return "unknown link";
}

}  // namespace

void register_referral_area(Registry& r, const Content& content) {
    const auto rules = ReferralRules::from_content(content);
    // Payload: the link typed at sign-in. Never an error for a link that does not count: a failed
    // call would keep the player out of the game.
    r.add_rpc("rpcAddReferal", [rules](RpcContext& ctx, std::string_view payload) {
        nlohmann::json reply = {{"credited", false}};
        auto code = referral_code_in(payload);
        if (!code) {
            reply["reason"] = payload.find_first_not_of(" \t\r\n") == std::string_view::npos ? "empty" : "unknown link";
            return reply.dump();
        }
        const auto why = credit(ctx.tx, rules, ctx.user_id, *code, ctx.now_unix());
        if (why.empty()) {
            reply["credited"] = true;
            spdlog::info("referral: user={} credited to the owner of the link", ctx.user_id);
        } else {
            reply["reason"] = why;
            if (why != "already referred" && why != "unknown link" && why != "own link")
                spdlog::info("referral: user={} not credited ({})", ctx.user_id, why);
        }
        return reply.dump();
    });

    // Body: the link, form-URL-encoded. Reply "true" when it is a player's link.
    r.add_rpc(
        "rpcCheckReferalLink",
        [](RpcContext& ctx, std::string_view payload) {
            auto text = url_decode(payload, true);
            auto code = referral_code_in(text ? *text : std::string(payload));
            const bool known = code && find_account_by_referral_code(ctx.tx, *code).has_value();
            return std::string(known ? "true" : "false");
        },
        {Auth::HttpKey, Access::Read});

    // The player's own link, in the form rpcAddReferal and rpcCheckReferalLink take.
    r.add_rpc(
        "rpcGetReferalLink",
        [](RpcContext& ctx, std::string_view payload) {
            if (!payload.empty()) throw RpcError{3, "rpcGetReferalLink takes no payload"};
            auto account = find_account(ctx.tx, ctx.user_id);
            if (!account) throw RpcError{5, "User account not found."};
            return nlohmann::json(referral_link(ctx.settings, *account)).dump();
        },
        {Auth::Session, Access::Read});

    // Players who signed up with the player's link (each invited player counts once).
    r.add_rpc(
        "rpcGetReferalsCount",
        [](RpcContext& ctx, std::string_view payload) {
            if (!payload.empty()) throw RpcError{3, "rpcGetReferalsCount takes no payload"};
            return std::to_string(referral_count(ctx.tx, ctx.user_id));
        },
        {Auth::Session, Access::Read});
}

}  // namespace kivo::server
