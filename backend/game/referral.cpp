// Referrals: crediting the link typed on the sign-in screen, checking a link, and the referral
// panel's own link and count.
#include "backend/game/referral.hpp"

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

void register_referral_area(Registry& r, const Content&) {
    // Payload: the link typed at sign-in. Never an error for a link that does not count: a failed
    // call would keep the player out of the game.
    r.add_rpc("rpcAddReferal", [](RpcContext& ctx, std::string_view payload) {
        nlohmann::json reply = {{"credited", false}};
        auto code = referral_code_in(payload);
        if (!code) {
            reply["reason"] = payload.find_first_not_of(" \t\r\n") == std::string_view::npos ? "empty" : "unknown link";
            return reply.dump();
        }
        switch (add_referral(ctx.tx, ctx.user_id, *code, ctx.now_unix())) {
        case ReferralResult::Credited:
            reply["credited"] = true;
            spdlog::info("referral: user={} credited to the owner of the link", ctx.user_id);
            break;
        case ReferralResult::AlreadyReferred: reply["reason"] = "already referred"; break;
        case ReferralResult::OwnLink: reply["reason"] = "own link"; break;
        case ReferralResult::UnknownLink: reply["reason"] = "unknown link"; break;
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
