// What a second client (a web build, a tool, a bot) meets beside sign-in: log-out, the account,
// CORS, gzip bodies, payloads in either form, and Nakama's smaller rules.
#include <gtest/gtest.h>
#include <zlib.h>

#include "backend/api/nakama.hpp"
#include "backend/auth/jwt.hpp"
#include "backend/auth/signin.hpp"
#include "backend/game/payload.hpp"
#include "backend/tests/testkit.hpp"

using namespace kivo::server;
using namespace kivo::server::test;
using nlohmann::json;

namespace {

// The token goes in as the Bearer credential; a token named in the body is a separate matter,
// which the log-out tests rely on.
Reply post(const TestServer& s, const std::string& path, const std::string& body, const std::string& token) {
    return call(s.port, "POST", path, body, {{"Authorization", bearer(token)}});
}
Reply logout(const TestServer& s, const std::string& token, const json& body) {
    return post(s, "/v2/session/logout", body.dump(), token);
}
// A refresh is authorised by the server key as Basic credentials, not by a session, so it can be
// tried after the session has ended.
Reply refresh(const TestServer& s, const std::string& refresh_token) {
    return call(s.port, "POST", "/v2/account/session/refresh", json{{"token", refresh_token}}.dump(),
                {{"Authorization", basic(s.settings.server_key)}});
}
Reply account(const TestServer& s, const std::string& token) {
    return call(s.port, "GET", "/v2/account", "", {{"Authorization", bearer(token)}});
}
Reply update(const TestServer& s, const std::string& token, const std::string& body) {
    return call(s.port, "PUT", "/v2/account", body, {{"Authorization", bearer(token)}});
}
// A second sign-in of the same wallet: a sign-in of its own (new token id).
Player again(const TestServer& s, const Player& p) {
    // Takes a fresh nonce for the signature. The result keeps the wallet and user id of p and
    // replaces only the two tokens, so both sign-ins can be used side by side.
    auto r = authenticate(s, p.wallet.address, eip1193_vars(p.wallet, "kivo.local", get_nonce(s), p.wallet.address));
    EXPECT_EQ(r.status, 200) << r.body;
    Player q = p;
    q.token = r.json()["token"];
    q.refresh_token = r.json()["refresh_token"];
    return q;
}

std::string gzip(const std::string& text) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // zlib wrapper.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest size the output can reach, so the single deflate call with
    // Z_FINISH below has room to complete.
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // Cuts the buffer from the upper bound to the bytes written; total_out is read before
    // deflateEnd releases the stream's state.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

// Two sign-ins of one wallet are open, and one is logged out by naming both its tokens. Its
// session and refresh token must then fail on every route tried, while the other sign-in keeps
// working.
TEST(Logout, EndsThatSignInsSessionAndRefreshTokenEverywhereAndNothingElse) {
    TestServer s;
    auto p = sign_in(s);
    auto other = again(s, p);  // the same player on another device
    // Shows that the token worked before the log-out, so the 401 below can only come from it.
    ASSERT_EQ(rpc(s, "rpcTest", p.token, "").status, 200);
    ASSERT_EQ(logout(s, p.token, {{"token", p.token}, {"refresh_token", p.refresh_token}}).status, 200);

    const auto refused = rpc(s, "rpcTest", p.token, "");
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.json()["code"], 16);
    EXPECT_EQ(refresh(s, p.refresh_token).status, 401);
    EXPECT_EQ(account(s, p.token).status, 401);
    EXPECT_EQ(logout(s, p.token, json::object()).status, 401) << "a logged-out token cannot log out again";

    // The other sign-in goes on, and a new one works.
    EXPECT_EQ(rpc(s, "rpcTest", other.token, "").status, 200);
    EXPECT_EQ(refresh(s, other.refresh_token).status, 200);
    EXPECT_EQ(rpc(s, "rpcTest", again(s, p).token, "").status, 200);
}

// First come bodies that must be refused without ending anything, then a log-out that names no
// token. The stranger's session is checked after both parts.
TEST(Logout, TheBodyNamesOnlyTheCallersTokensAndNoTokenEndsEverySession) {
    TestServer s;
    auto p = sign_in(s);
    auto stranger = sign_in(s);
    struct Case {
        const char* name;
        json body;
        int status;
        std::string says;
    } cases[] = {
        {"another player's session", {{"token", stranger.token}}, 400, "not one of the caller's tokens"},
        {"another player's refresh token", {{"refresh_token", stranger.refresh_token}}, 400, "not one of the caller's tokens"},
        {"a session token as the refresh token", {{"refresh_token", p.token}}, 400, "not a refresh token of this server"},
        {"garbage", {{"token", "x.y.z"}}, 400, "not a session token of this server"},
        {"not a string", {{"token", 5}}, 400, "must be a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The Bearer token is valid in each case, so the refusal is about the token named in the
        // body.
        const auto r = logout(s, p.token, c.body);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_NE(r.body.find(c.says), std::string::npos) << r.body;
    }
    // Broken JSON is refused too, and not taken for a body that names no token, which would end
    // every session.
    EXPECT_EQ(post(s, "/v2/session/logout", "{", p.token).status, 400);
    EXPECT_EQ(call(s.port, "POST", "/v2/session/logout", "{}").status, 401) << "no session";
    // None of the refusals ended anything.
    EXPECT_EQ(rpc(s, "rpcTest", p.token, "").status, 200);
    EXPECT_EQ(rpc(s, "rpcTest", stranger.token, "").status, 200);

    // With no token named, every session of the caller ends (Nakama's rule); others' stay.
    auto second = again(s, p);
    // The body is entirely empty here, and only p.token is presented, yet the second sign-in ends
    // as well.
    ASSERT_EQ(call(s.port, "POST", "/v2/session/logout", "", {{"Authorization", bearer(p.token)}}).status, 200);
    for (const auto& t : {p.token, second.token}) EXPECT_EQ(rpc(s, "rpcTest", t, "").status, 401);
    EXPECT_EQ(refresh(s, second.refresh_token).status, 401);
    EXPECT_EQ(rpc(s, "rpcTest", stranger.token, "").status, 200);
    EXPECT_EQ(rpc(s, "rpcTest", again(s, p).token, "").status, 200) << "signing in again works";
}

TEST(Account, GetNamesTheAccountAsNakamaDoes) {
    TestServer s;
    auto p = sign_in(s);
    const auto r = account(s, p.token);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto j = r.json();
    EXPECT_EQ(j["user"]["id"], p.user_id);
    EXPECT_EQ(j["user"]["username"].get<std::string>().size(), 10u);
    EXPECT_EQ(j["user"]["lang_tag"], "en");
    // Metadata is a string that holds JSON text, not an object; the wallet below has the same
    // form.
    EXPECT_EQ(j["user"]["metadata"], "{}");
    EXPECT_FALSE(j["user"].contains("display_name")) << "no value, left out";
    // The account has only been signed in to, never updated, so both times are still the same.
    EXPECT_EQ(j["user"]["create_time"], j["user"]["update_time"]);
    EXPECT_TRUE(engine::eth::rfc3339_seconds(j["user"]["create_time"].get<std::string>()));
    // The wallet's address is the custom id, in lower case, whatever case the client signed in
    // with.
    EXPECT_EQ(j["custom_id"], kivo::server::lower_ascii(p.wallet.address));
    const auto wallet = json::parse(j["wallet"].get<std::string>());
    // The RPC reply is JSON whose payload is a string of JSON, so it is parsed twice before its
    // coins can be compared with the account's.
    EXPECT_EQ(wallet["coins"], json::parse(json::parse(rpc(s, "rpcGetSoftValuta", p.token, "").body)["payload"].get<std::string>())["coins"]);
    EXPECT_EQ(j["devices"], json::array());
    EXPECT_EQ(account(s, "nope").status, 401);
}

// Several bodies pair a valid member with a bad one. Were members written as they are read, the
// valid "Fine" would stay behind, and the comparison with the earlier account would show it.
TEST(Account, UpdateChecksEveryMemberBeforeChangingAny) {
    TestServer s;
    auto p = sign_in(s);
    auto taken_by = sign_in(s);
    // The last username case needs a name that is well formed but in use, so that it passes the
    // format checks and fails with 409 instead of 400.
    const auto other_name = account(s, taken_by.token).json()["user"]["username"].get<std::string>();
    const auto before = account(s, p.token).json();
    // The long display name has 256 bytes, one more than the limit. The avatar case uses the
    // raw-string delimiter j, because its text contains a closing parenthesis followed by a quote,
    // which would end a plain raw string.
    struct Case {
        std::string body;
        int status;
        std::string says;
    } cases[] = {
        {R"({"display_name":"Fine","lang_tag":"no spaces"})", 400, "\"lang_tag\" must be a language tag"},
        {R"({"display_name":")" + std::string(256, 'd') + "\"}", 400, "\"display_name\" must be at most 255 bytes"},
        {R"({"display_name":"a\u0007b"})", 400, "\"display_name\" must not hold control characters"},
        {R"j({"avatar_url":"javascript:alert(1)"})j", 400, "\"avatar_url\" must be an http(s) URL"},
        {R"({"timezone":"Europe/Berlin; DROP"})", 400, "\"timezone\" must be a time zone name"},
        {R"({"location":5})", 400, "\"location\" must be a string"},
        {R"({"metadata":"{}"})", 400, "Unknown member \"metadata\""},
        {R"({"username":"tab\there"})", 400, "Username invalid, no control characters"},
        {R"({"username":" spaced"})", 400, "must not begin or end with a space"},
        {R"({"username":"0x00000000000000000000000000000000000000aa"})", 400, "must not look like a wallet address or a referral code"},
        {R"({"username":"ABCDEFGHIJ0123456789"})", 400, "must not look like a wallet address or a referral code"},
        {R"({"display_name":"Fine","username":")" + other_name + "\"}", 409, "Username is already in use."},
        {"[1]", 400, "expected a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto r = update(s, p.token, c.body);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_NE(r.json()["message"].get<std::string>().find(c.says), std::string::npos) << r.body;
    }
    // An empty body, an empty object, an empty username and a null member all mean "leave as it
    // is", and are accepted.
    for (const char* nothing : {"", "{}", R"({"username":"","display_name":null})"})
        EXPECT_EQ(update(s, p.token, nothing).status, 200) << nothing;
    // The whole account is compared, update_time included, after both the refused updates and the
    // empty ones.
    EXPECT_EQ(account(s, p.token).json(), before) << "nothing changed";

    const auto ok = update(s, p.token, R"({"username":"Kivo Keeper","display_name":"Keeper ✨","avatar_url":"https://cdn.example/a.png",
        "lang_tag":"pt-BR","location":"Lisboa","timezone":"Europe/Lisbon"})");
    ASSERT_EQ(ok.status, 200) << ok.body;
    const auto u = account(s, p.token).json()["user"];
    EXPECT_EQ(u["username"], "Kivo Keeper");
    EXPECT_EQ(u["display_name"], "Keeper ✨");
    EXPECT_EQ(u["avatar_url"], "https://cdn.example/a.png");
    EXPECT_EQ(u["lang_tag"], "pt-BR");
    EXPECT_EQ(u["location"], "Lisboa");
    EXPECT_EQ(u["timezone"], "Europe/Lisbon");
    // The check for a taken name must leave out the caller's own account, or sending an unchanged
    // profile would fail.
    EXPECT_EQ(update(s, p.token, R"({"username":"Kivo Keeper"})").status, 200) << "one's own name is not taken";
    EXPECT_EQ(update(s, taken_by.token, R"({"username":"Kivo Keeper"})").status, 409);
    // The next tokens carry the new name.
    const auto renewed = refresh(s, p.refresh_token).json()["token"].get<std::string>();
    // The name is read from the signed token itself, so this shows that a refresh takes the
    // current name and does not copy the one from sign-in.
    EXPECT_EQ(verify_token(renewed, s.settings.session_key, 0).claims.usn, "Kivo Keeper");
}

TEST(Cors, PreflightAndRepliesForAllowedOriginsOnly) {
    // The first entry must match exactly; in the second, the star stands for any port number.
    TestServer s([](Settings& st) { st.cors_origins = {"https://play.example", "http://127.0.0.1:*"}; });
    auto p = sign_in(s);
    // These request headers mark an OPTIONS as a preflight. Without them it is an ordinary method
    // that the route does not serve, as the test of the smaller rules shows.
    const Headers ask = {{"Access-Control-Request-Method", "POST"}, {"Access-Control-Request-Headers", "authorization,content-type"}};
    auto preflight = [&](const std::string& origin) {
        Headers h = ask;
        h.emplace_back("Origin", origin);
        return call(s.port, "OPTIONS", "/v2/rpc/rpcTest", "", h);
    };
    for (const char* origin : {"https://play.example", "http://127.0.0.1:5173", "http://127.0.0.1:1"}) {
        SCOPED_TRACE(origin);
        const auto r = preflight(origin);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.headers.at("access-control-allow-origin"), origin);
        EXPECT_EQ(r.headers.at("access-control-allow-methods"), "GET, HEAD, POST, PUT, DELETE");
        EXPECT_EQ(r.headers.at("access-control-allow-headers"), "Authorization, Content-Type, User-Agent");
    }
    for (const char* origin : {"https://evil.example", "https://play.example.evil", "http://127.0.0.1", "http://127.0.0.1:80x",
                               "http://localhost:5173", "null"}) {
        SCOPED_TRACE(origin);
        const auto r = preflight(origin);
        EXPECT_EQ(r.status, 403);
        EXPECT_FALSE(r.headers.contains("access-control-allow-origin"));
    }
    // Replies carry the header for an allowed page only.
    auto from = [&](const std::string& origin) {
        // The real request that follows a preflight, with a valid session, so only the origin
        // differs between the two calls below.
        return call(s.port, "POST", "/v2/rpc/rpcTest", "", {{"Authorization", bearer(p.token)}, {"Origin", origin}});
    };
    EXPECT_EQ(from("https://play.example").headers.at("access-control-allow-origin"), "https://play.example");
    EXPECT_FALSE(from("https://evil.example").headers.contains("access-control-allow-origin"));
    // None allowed by default.
    TestServer closed;
    Headers h = ask;
    h.emplace_back("Origin", "http://127.0.0.1:5173");
    EXPECT_EQ(call(closed.port, "OPTIONS", "/v2/account", "", h).status, 403);
}

TEST(SmallRules, AsNakamaDocumentsThem) {
    TestServer s;
    auto p = sign_in(s);
    // An OPTIONS that is no preflight, and other methods a route does not serve: 501 code 12.
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"OPTIONS", "/v2/rpc/rpcTest"}, {"PUT", "/v2/rpc/rpcTest"}, {"GET", "/v2/session/logout"}, {"POST", "/v2/account"}}) {
        // A valid token is sent, so the 501 is about the method and not about a missing sign-in.
        const auto r = call(s.port, method, path, "", {{"Authorization", bearer(p.token)}});
        EXPECT_EQ(r.status, 501) << method << " " << path;
        EXPECT_EQ(r.json(), (json{{"code", 12}, {"message", "Method Not Allowed"}}));
    }
    // An empty ?http_key= is no key: the Bearer token beside it counts; alone it is no credential.
    EXPECT_EQ(call(s.port, "POST", "/v2/rpc/rpcTest?http_key=", "", {{"Authorization", bearer(p.token)}}).status, 200);
    EXPECT_EQ(call(s.port, "POST", "/v2/rpc/rpcTest?http_key=").json()["message"], "Auth token or HTTP key required");
    // A wrong key is refused even though the Bearer token beside it is valid; the server does not
    // fall back to the token.
    EXPECT_EQ(call(s.port, "POST", "/v2/rpc/rpcTest?http_key=wrong", "", {{"Authorization", bearer(p.token)}}).status, 401);
    // A function's own error: the "error" member is an object.
    const auto e = rpc(s, "rpcSetMeditatingState", p.token, "Maybe");
    EXPECT_EQ(e.status, 400);
    const auto j = e.json();
    EXPECT_EQ(j["code"], 3);
    // The object repeats the code and message of the outer reply and holds nothing else.
    EXPECT_EQ(j["error"], (json{{"code", 3}, {"message", j["message"]}}));
}

TEST(SmallRules, GzipBodiesAreInflatedWithinTheLimit) {
    TestServer s;
    Wallet w;
    // The sign-in is built by hand, because its body has to be compressed before it is sent.
    json body = {{"id", w.address}, {"vars", eip1193_vars(w, "kivo.local", get_nonce(s), w.address)}};
    const Headers gz = {{"Authorization", basic(s.settings.server_key)}, {"Content-Encoding", "gzip"}};
    auto r = call(s.port, "POST", "/v2/account/authenticate/custom", gzip(body.dump()), gz);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string token = r.json()["token"];
    // The upper-case name checks that the encoding is matched without regard to case.
    Headers rpc_gz = {{"Authorization", bearer(token)}, {"Content-Encoding", "GZIP"}};
    EXPECT_EQ(call(s.port, "POST", "/v2/rpc/rpcSetMeditatingState", gzip("\"True\""), rpc_gz).json()["payload"], "true");

    // Cut to 12 bytes, the stream keeps its 10-byte gzip header but loses most of its data and the
    // trailer. The run of spaces is one byte over the limit only once inflated; compressed it is
    // tiny, so the limit has to be applied to the output.
    struct Case {
        std::string body, encoding, says;
    } cases[] = {
        {"not gzip at all", "gzip", "not valid gzip"},
        {gzip("\"True\"").substr(0, 12), "gzip", "not valid gzip"},
        {gzip(std::string(s.settings.body_limit + 1, ' ')), "gzip", "larger than"},
        {"\"True\"", "br", "Unsupported Content-Encoding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const auto bad = call(s.port, "POST", "/v2/rpc/rpcSetMeditatingState", c.body,
                              {{"Authorization", bearer(token)}, {"Content-Encoding", c.encoding}});
        EXPECT_EQ(bad.status, 400) << bad.body;
        EXPECT_NE(bad.body.find(c.says), std::string::npos) << bad.body;
    }
}

// Clients send either the bare text or the same text as a JSON string, and both must read alike.
// An empty object or empty string counts as no payload, also when it arrives inside a JSON string.
TEST(Payloads, OneReaderTakesTheRawTextOrItsJsonEncoding) {
    struct Case {
        std::string sent, read;
    } cases[] = {
        {"", ""},
        {"{}", ""},
        {" { } ", ""},
        {"\"\"", ""},
        {"\"{}\"", ""},
        {"\"False\"", "False"},
        {"False", "False"},
        {"\"Cookie\"", "Cookie"},
        {"\"https://kivo.local/invite/Ab3\"", "https://kivo.local/invite/Ab3"},
        {"\"-1\"", "-1"},
        {"-1", "-1"},
        {R"({"Type":"TShirt","Direction":0})", R"({"Type":"TShirt","Direction":0})"},
        {R"("{\"Type\":\"TShirt\",\"Direction\":0}")", R"({"Type":"TShirt","Direction":0})"},
        {R"("\"False\"")", R"("False")"},  // one level only
        {"\"broken", "\"broken"},
        {"\"a\" \"b\"", "\"a\" \"b\""},
        {"{\"a\":1}", "{\"a\":1}"},
    };
    // Only text that is one whole JSON string is decoded, and only once. "\"False\"" in quotes
    // comes out as "False" with its inner quotes kept, while an unclosed quote, or two strings in
    // a row, is passed on unchanged. Objects keep their text.
    for (const auto& c : cases) EXPECT_EQ(client_payload(c.sent), c.read) << c.sent;
}
