// The routes a second client (a web build, a tool, a bot) expects beside sign-in: log-out and the
// account (GET/PUT /v2/account), with Nakama's member names; and the small readers they share
// with the rest of the API (usernames, CORS origins, gzip bodies).
#include <chrono>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <zlib.h>

#include "backend/api/nakama.hpp"
#include "backend/api/wire.hpp"
#include "backend/auth/crypto.hpp"
#include "backend/auth/signin.hpp"
#include "backend/console/standing.hpp"
#include "backend/game/referral.hpp"
#include "backend/store/accounts.hpp"
#include "engine/eth/siwe.hpp"

namespace kivo::server {

using json = nlohmann::json;
using http::Response;
using wire::gateway_error;

// The identity a request has proved. caller() hands one out after the token, the account and the
// player's standing have all passed, so a handler may take claims.uid as the acting player without
// checking again.
struct NakamaApi::Caller {
    TokenClaims claims;
};

namespace {

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Text members of PUT /v2/account: each a string of at most `max` bytes of UTF-8 without
// control characters, and what else its kind needs.
struct TextRule {
    const char* member;
    // Goes into the UPDATE text by concatenation, since SQL cannot bind a column name, so it must
    // be a literal from this file.
    const char* column;
    std::size_t max;
    // Returns the tail of the error message, which update_account puts after the member's name, or
    // nullopt when the value is fine. A null pointer here means that size and control characters
    // are the only limits.
    std::optional<std::string> (*check)(std::string_view);
};

std::optional<std::string> check_avatar(std::string_view v) {
    if (v.empty()) return std::nullopt;
    if (!(v.starts_with("https://") || v.starts_with("http://")) || v.find(' ') != std::string_view::npos)
        return "must be an http(s) URL without spaces";
    return std::nullopt;
}
// Looks at the characters and leaves the tag's structure alone. An empty string passes the loop
// and so clears the column.
std::optional<std::string> check_lang(std::string_view v) {
    // A BCP 47 tag: letters, digits and '-' ("en", "pt-BR", "zh-Hant-TW").
    for (char c : v)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return "must be a language tag such as \"en\" or \"pt-BR\"";
    return std::nullopt;
}
std::optional<std::string> check_timezone(std::string_view v) {
    // An IANA zone name ("Europe/Berlin", "UTC", "Etc/GMT+2").
    for (char c : v)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/' && c != '_' && c != '-' && c != '+')
            return "must be a time zone name such as \"Europe/Berlin\"";
    return std::nullopt;
}

// update_account looks members up here, so a new row makes a new member accepted. Its column must
// exist in accounts, and the error text that lists the members needs the name too.
const TextRule kTextRules[] = {
    {"display_name", "display_name", 255, nullptr},
    {"avatar_url", "avatar_url", 512, check_avatar},
    {"lang_tag", "lang_tag", 18, check_lang},
    {"location", "location", 255, nullptr},
    {"timezone", "timezone", 255, check_timezone},
};

// The bytes are read as unsigned: where char is signed, a byte of a UTF-8 letter such as 0xC3
// would be negative and count as below 0x20.
bool has_control(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

}  // namespace

// Returns the message for the client, or nullopt for a name that may be used. Sign-in and account
// update both call it, so the two accept the same names. Whether a name is taken is left to the
// store.
std::optional<std::string> username_refusal(std::string_view u) {
    // Comes first because front() and back() below need a non-empty string.
    if (u.empty() || u.size() > 128) return "Username invalid, must be 1-128 bytes.";
    if (!is_valid_utf8(u)) return "Username invalid, must be valid UTF-8.";
    // Nakama allows a plain space inside a name, never tabs, line breaks or other controls.
    if (has_control(u)) return "Username invalid, no control characters or whitespace other than a plain space allowed.";
    if (u.front() == ' ' || u.back() == ' ') return "Username invalid, must not begin or end with a space.";
    // The referral area's rule (a wallet address, with or without 0x, or a referral code).
    if (username_looks_reserved(u)) return "Username invalid, must not look like a wallet address or a referral code.";
    return std::nullopt;
}

bool cors_allowed(const std::vector<std::string>& allowed, std::string_view origin) {
    for (const auto& a : allowed) {
        if (a == "*" || lower_ascii(a) == lower_ascii(origin)) return true;
        // "scheme://host:*": that host on any port.
        if (a.ends_with(":*")) {
            const std::string_view stem = std::string_view(a).substr(0, a.size() - 1);  // keeps the ':'
            const auto lo = lower_ascii(origin);
            if (lo.size() > stem.size() && lo.starts_with(lower_ascii(stem)) &&
                lo.find_first_not_of("0123456789", stem.size()) == std::string::npos)
                return true;
        }
    }
    return false;
}

namespace wire {
// Returns the text only when the whole body is one complete gzip stream of at most limit bytes
// inflated. Otherwise text stays unset, and too_large tells a body over the limit from a damaged
// one.
Inflated gunzip(std::string_view body, std::size_t limit) {
    Inflated out;
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return out;  // 16: gzip framing only
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    std::string text;
    char buf[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        text.append(buf, sizeof buf - z.avail_out);
        // Tested after each chunk of at most 16384 bytes, so a small body that expands hugely is
        // dropped once limit plus one chunk is held at the most.
        if (text.size() > limit) {
            out.too_large = true;
            break;
        }
        // inflate used all the input and still had room to write, yet met no end mark, so the
        // stream stops early. rc stays Z_OK, and the test below then leaves text unset.
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // cut short
    }
    inflateEnd(&z);
    // Input left over after the end mark, such as a second gzip member, also counts as bad.
    if (rc == Z_STREAM_END && !out.too_large && z.avail_in == 0) out.text = std::move(text);
    return out;
}
}  // namespace wire

// Resolves the Bearer token to a player for the account routes. On nullopt, error holds the
// finished reply. It asks the store on each call, unlike the RPC path, which keeps a player's
// standing for a while.
std::optional<NakamaApi::Caller> NakamaApi::caller(const http::Request& req, Response& error) const {
    const std::string_view auth = req.authorization;
    // "Bearer " is 7 characters, so a header of 7 or fewer holds no token.
    if (auth.size() <= 7 || lower_ascii(auth.substr(0, 7)) != "bearer ") {
        error = gateway_error(401, 16, "Auth token required");
        return std::nullopt;
    }
    const auto now = unix_now();
    auto claims = sessions_->verify(auth.substr(7), now);
    if (!claims) {
        error = gateway_error(401, 16, "Auth token invalid");
        return std::nullopt;
    }
    bool found = false, revoked = false;
    Standing standing;
    try {
        store_.transact(Access::Read, [&](Transaction& tx) {
            found = find_account(tx, claims->uid).has_value();
            standing = read_standing(tx, claims->uid);
            revoked = token_revoked(tx, claims->tid);
        });
    } catch (const std::exception& e) {
        spdlog::error("session: store failed: {}", e.what());
        error = gateway_error(500, 13, "Internal error");
        return std::nullopt;
    }
    // The ban is tested before the sign-out, so a banned player whose token was also ended gets
    // 403 and the reason rather than a bare 401.
    if (found && standing.banned) {
        error = gateway_error(403, 7, kBannedMessage);
        return std::nullopt;
    }
    // The cut-off is inclusive: with signed_out_at 500, a token with iat 500 is ended and one with
    // iat 501 still counts.
    if (!found || revoked || claims->iat <= standing.signed_out_at) {
        error = gateway_error(401, 16, "Auth token invalid");
        return std::nullopt;
    }
    return Caller{*claims};
}

// Ends the caller's own sign-in and those whose tokens the body names, or all of the player's
// sessions when it names none. The tokens in the body are checked before the first write, so a bad
// one changes nothing.
Response NakamaApi::logout(const http::Request& req) const {
    Response error;
    auto who = caller(req, error);
    if (!who) return error;
    auto body = wire::object_body(req, error, true);
    if (!body) return error;
    const auto now = unix_now();

    // The tokens named in the body must be the caller's own; an expired one needs no revoking.
    std::vector<std::string> tids;
    // Each member is checked with its own key, so a session token sent as "refresh_token" is
    // refused as long as the two keys differ.
    for (const auto& [member, key, kind] : {std::tuple{"token", &settings_.session_key, "session"},
                                            std::tuple{"refresh_token", &settings_.refresh_key, "refresh"}}) {
        auto it = body->find(member);
        if (it == body->end() || it->is_null()) continue;
        if (!it->is_string()) return gateway_error(400, 3, std::string("\"") + member + "\" must be a string");
        const auto text = it->get<std::string>();
        if (text.empty()) continue;
        auto v = verify_token(text, *key, now);
        if (v.status != TokenStatus::Valid && v.status != TokenStatus::Expired)
            return gateway_error(400, 3, std::string("\"") + member + "\" is not a " + kind + " token of this server");
        if (v.claims.uid != who->claims.uid)
            return gateway_error(400, 3, std::string("\"") + member + "\" is not one of the caller's tokens");
        if (v.status == TokenStatus::Valid) tids.push_back(v.claims.tid);
    }
    // The test is presence, not value: {"token":null} names a member and so ends just the caller's
    // sign-in, while {} ends them all.
    const bool everywhere = !body->contains("token") && !body->contains("refresh_token");
    // A revoked sign-in's tokens can live at most this long from now: refreshes end with it.
    const auto until = now + std::max(settings_.session_expiry_sec, settings_.refresh_expiry_sec) + 60;
    try {
        store_.transact(Access::Write, [&](Transaction& tx) {
            // The session and refresh token of one sign-in share a tid, so this single row ends
            // both.
            revoke_token(tx, who->claims.tid, who->claims.uid, until, now);
            for (const auto& tid : tids) revoke_token(tx, tid, who->claims.uid, until, now);
            if (everywhere) {
                // Nakama's rule for a log-out that names no token: every session of the player ends.
                const auto cutoff = std::max(now, read_standing(tx, who->claims.uid).signed_out_at + 1);
                // The cut-off must rise even within one second. After a log-out at 500, a sign-in
                // in that same second gets iat 501; a second log-out then writes max(500, 500 + 1)
                // = 501 and covers it, where a plain 500 would miss it.
                tx.exec("INSERT INTO player_standing (user_id, signed_out_at) VALUES (?, ?) "
                        "ON CONFLICT (user_id) DO UPDATE SET signed_out_at = excluded.signed_out_at",
                        who->claims.uid, cutoff);
            }
        }, who->claims.uid);
    } catch (const StoreBusy& e) {
        spdlog::warn("logout: refused: {}", e.what());
        return gateway_error(503, 14, "Server is busy; try again shortly");
    } catch (const std::exception& e) {
        spdlog::error("logout: store failed: {}", e.what());
        return gateway_error(500, 13, "Internal error");
    }
    // Comes after the commit, so that an RPC in between cannot put the old standing back in the
    // cache. Single revoked sign-ins need no such step, as the cache holds nothing about them.
    if (everywhere) forget_account(who->claims.uid);
    spdlog::info("logout: user={} everywhere={}", who->claims.uid, everywhere);
    return Response{200, "application/json", "{}", {}};
}

Response NakamaApi::get_account(const http::Request& req) const {
    Response error;
    auto who = caller(req, error);
    if (!who) return error;
    const auto now = unix_now();
    json reply;
    try {
        store_.transact(Access::Read, [&](Transaction& tx) {
            auto row = tx.query_one(
                "SELECT id, username, display_name, avatar_url, lang_tag, location, timezone, metadata, created_at, "
                "updated_at, wallet FROM accounts WHERE id = ?",
                who->claims.uid);
            // The account can be deleted between caller() and this transaction; the throw turns
            // that into a 500.
            if (!row) throw StoreError("account vanished");
            // Column numbers follow the SELECT list from 0, so a column added in the middle shifts
            // the ones after it.
            const auto created = row->integer(8), updated = row->integer(9);
            json user = {{"id", row->text(0)},
                         {"username", row->text(1)},
                         {"lang_tag", row->text(4)},
                         {"metadata", row->text(7)},
                         {"edge_count", 0},
                         {"create_time", engine::eth::rfc3339(created)},
                         {"update_time", engine::eth::rfc3339(updated ? updated : created)}};
            // These fields are left out of the reply when empty, while lang_tag above is sent even
            // then.
            for (auto [member, col] : {std::pair{"display_name", 2}, std::pair{"avatar_url", 3}, std::pair{"location", 5},
                                       std::pair{"timezone", 6}})
                if (!row->text(col).empty()) user[member] = row->text(col);
            reply = {{"user", user}, {"custom_id", row->text(10)}, {"devices", json::array()}};
            // The wallet is JSON text inside a string member, not a nested object.
            if (auto wallet = wallet_json(tx, who->claims.uid, now)) reply["wallet"] = *wallet;
        });
    } catch (const std::exception& e) {
        spdlog::error("account: store failed: {}", e.what());
        return gateway_error(500, 13, "Internal error");
    }
    // The replace handler turns bytes that are not UTF-8 into U+FFFD. The default one would throw,
    // and this line is outside the try.
    return Response{200, "application/json", reply.dump(-1, ' ', false, json::error_handler_t::replace), {}};
}

// Checks the members first, then writes the changes in one transaction, so a refused member or a
// taken username leaves the account as it was.
Response NakamaApi::update_account(const http::Request& req) const {
    Response error;
    auto who = caller(req, error);
    if (!who) return error;
    auto body = wire::object_body(req, error, true);
    if (!body) return error;

    // Each member checked before anything is written; null or absent leaves it as it is.
    std::vector<std::pair<std::string, std::string>> changes;  // column, value
    std::optional<std::string> username;
    for (auto it = body->begin(); it != body->end(); ++it) {
        const std::string& k = it.key();
        if (it->is_null()) continue;
        const TextRule* rule = nullptr;
        for (const auto& r : kTextRules)
            if (k == r.member) rule = &r;
        if (k != "username" && !rule)
            return gateway_error(400, 3, "Unknown member \"" + k.substr(0, 40) +
                                             "\"; an account update takes username, display_name, avatar_url, lang_tag, "
                                             "location and timezone");
        if (!it->is_string()) return gateway_error(400, 3, "\"" + k + "\" must be a string");
        const auto v = it->get<std::string>();
        if (k == "username") {
            if (v.empty()) continue;  // Nakama: an empty username changes nothing
            if (auto why = username_refusal(v)) return gateway_error(400, 3, *why);
            username = v;
            continue;
        }
        // Counts bytes, not letters: a limit of 255 has room for 127 two-byte letters.
        if (v.size() > rule->max)
            return gateway_error(400, 3, "\"" + k + "\" must be at most " + std::to_string(rule->max) + " bytes");
        if (has_control(v)) return gateway_error(400, 3, "\"" + k + "\" must not hold control characters");
        if (rule->check)
            if (auto why = rule->check(v)) return gateway_error(400, 3, "\"" + k + "\" " + *why);
        changes.emplace_back(rule->column, v);
    }
    // With nothing to write, updated_at stays as it is too.
    if (!username && changes.empty()) return Response{200, "application/json", "{}", {}};

    const auto now = unix_now();
    try {
        store_.transact(Access::Write, [&](Transaction& tx) {
            if (username) {
                // The compare with the caller's id lets players send the name they already have.
                auto other = tx.query_one("SELECT id FROM accounts WHERE username = ?", *username);
                if (other && other->text(0) != who->claims.uid) throw UsernameTaken();
                try {
                    // Session tokens already issued keep the old name in their claims; a refresh
                    // reads the new one from the account.
                    tx.exec("UPDATE accounts SET username = ? WHERE id = ?", *username, who->claims.uid);
                } catch (const StoreError& e) {
                    if (e.constraint) throw UsernameTaken();  // taken meanwhile, in another process
                    throw;
                }
            }
            // Column names come from kTextRules only, never from the body.
            for (const auto& [col, v] : changes)
                tx.exec("UPDATE accounts SET " + col + " = ? WHERE id = ?", v, who->claims.uid);
            tx.exec("UPDATE accounts SET updated_at = ? WHERE id = ?", now, who->claims.uid);
        }, who->claims.uid);
    } catch (const UsernameTaken&) {
        return gateway_error(409, 6, "Username is already in use.");  // rolled back: nothing changed
    } catch (const StoreBusy& e) {
        return gateway_error(503, 14, "Server is busy; try again shortly");
    } catch (const std::exception& e) {
        spdlog::error("account: update failed: {}", e.what());
        return gateway_error(500, 13, "Internal error");
    }
    spdlog::info("account: user={} updated{}", who->claims.uid, username ? " (username)" : "");
    return Response{200, "application/json", "{}", {}};
}

}  // namespace kivo::server
