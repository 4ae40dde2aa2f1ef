// The Nakama routes: status codes and error bodies as stock Nakama clients expect them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <gtest/gtest.h>

#include "backend/auth/jwt.hpp"
#include "backend/auth/nonce.hpp"
#include "backend/tests/testkit.hpp"

using namespace kivo::server;
using namespace kivo::server::test;
using nlohmann::json;

namespace {
// GoogleTest builds a new fixture for each test, so each gets its own TestServer. The exact
// account counts below rely on that server starting with no accounts.
struct Api : ::testing::Test {
    TestServer s;
    // Reads the table through the store rather than a route, so a test sees what was really kept.
    // COUNT(*) gives one row even for an empty table, which is why the optional is used unchecked.
    std::int64_t accounts() {
        return s.app->store().with(Access::Read, [](Transaction& tx) { return tx.query_one("SELECT COUNT(*) FROM accounts")->integer(0); });
    }
    // An empty auth stands for the right server key, so a request with no Authorization header
    // cannot be made here; tests that need one use call() directly.
    Reply custom(const std::string& body, const std::string& query = "", const std::string& auth = "") {
        return call(s.port, "POST", "/v2/account/authenticate/custom" + query, body,
                    {{"Authorization", auth.empty() ? basic(s.settings.server_key) : auth}});
    }
};
// Compares parsed JSON, so key order and spacing are free but an extra or absent field fails. Code
// 16 (unauthenticated) must also bring a WWW-Authenticate header.
void expect_gateway_error(const Reply& r, int status, int code, const std::string& message) {
    EXPECT_EQ(r.status, status) << r.body;
    const auto j = json::parse(r.body);
    EXPECT_EQ(j, (json{{"code", code}, {"message", message}})) << r.body;
    if (code == 16) {
        EXPECT_TRUE(r.headers.contains("www-authenticate"));
    }
}
// Compares the body byte for byte, unlike the gateway check: the order is error, message, code,
// with no spaces and the message given twice. Code 5 with "Not here" must read {"error":"Not
// here","message":"Not here","code":5}. dump() adds the quotes and escapes.
void expect_rpc_error(const Reply& r, int status, int code, const std::string& message) {
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(r.body, "{\"error\":" + json(message).dump() + ",\"message\":" + json(message).dump() +
                          ",\"code\":" + std::to_string(code) + "}");
}
}  // namespace

TEST_F(Api, HealthcheckUnknownRoutesAndCacheHeaders) {
    auto h = call(s.port, "GET", "/healthcheck");
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.body, "{}");
    EXPECT_EQ(h.headers["cache-control"], "no-store, no-cache, must-revalidate");
    expect_gateway_error(call(s.port, "GET", "/v2/nothing"), 404, 5, "Not Found");
    // A method a route does not serve: Nakama's gateway answers 501 code 12.
    expect_gateway_error(call(s.port, "GET", "/v2/account/authenticate/custom"), 501, 12, "Method Not Allowed");
    expect_gateway_error(call(s.port, "DELETE", "/v2/account"), 501, 12, "Method Not Allowed");
}

TEST_F(Api, ServerKeyIsRequiredAndChecked) {
    const std::string body = R"({"id":"0x0000000000000000000000000000000000000001"})";
    auto missing = call(s.port, "POST", "/v2/account/authenticate/custom", body);
    expect_gateway_error(missing, 401, 16, "Server key required");
    // Another key, text that is not base64, another scheme and an empty key all get one message;
    // only an absent header is told apart.
    for (const std::string& auth : {basic("wrongkey"), std::string("Basic !!!"), std::string("Bearer x"), basic("")}) {
        expect_gateway_error(custom(body, "", auth), 401, 16, "Server key invalid");
    }
    // The token "x" is no good either, but the answer is about the server key: the key is checked
    // before the body's token.
    expect_gateway_error(call(s.port, "POST", "/v2/account/session/refresh", R"({"token":"x"})"), 401, 16,
                         "Server key required");
}

// Each request has the right server key but no wallet proof, so these messages must come before
// any proof is asked for. The id "abcdefgh" is 8 bytes, inside 6-128, which leaves the username or
// vars as the only fault. In the case with bytes ff fe the literal is split before "defg" because
// a hex escape would otherwise swallow the letters d, e and f.
TEST_F(Api, CustomIdAndUsernameChecksInOrder) {
    struct Case {
        std::string body, query, message;
    } cases[] = {
        {R"({"vars":{}})", "", "Custom ID is required."},
        {R"({"id":""})", "", "Custom ID is required."},
        {R"({"id":"abc def ghi"})", "", "Custom ID invalid, no spaces or control characters allowed."},
        {R"({"id":"abcdef\u0007gh"})", "", "Custom ID invalid, no spaces or control characters allowed."},
        {R"({"id":"abc"})", "", "Custom ID invalid, must be 6-128 bytes."},
        {R"({"id":")" + std::string(129, 'a') + "\"}", "", "Custom ID invalid, must be 6-128 bytes."},
        {R"({"id":"abcdefgh"})", "?username=two%09words",
         "Username invalid, no control characters or whitespace other than a plain space allowed."},
        {R"({"id":"abcdefgh"})", "?username=%20padded", "Username invalid, must not begin or end with a space."},
        {R"({"id":"abcdefgh"})", "?username=0x00000000000000000000000000000000000000aB",
         "Username invalid, must not look like a wallet address or a referral code."},
        {R"({"id":"abcdefgh"})", "?username=Ab3dEf6hIj9lMn0pQr5t",
         "Username invalid, must not look like a wallet address or a referral code."},
        {R"({"id":"abcdefgh"})", "?username=" + std::string(129, 'u'), "Username invalid, must be 1-128 bytes."},
        {"{not json", "", "Malformed request body: not valid JSON (UTF-8)"},
        {"\"a string\"", "", "Malformed request body: expected a JSON object"},
        {R"({"id":"abcdefgh","vars":{"a":1}})", "", "Malformed request body: var \"a\" must be a string"},
        {"{\"id\":\"abc\xff\xfe" "defg\"}", "", "Malformed request body: not valid JSON (UTF-8)"},
        {R"({"id":"abcdefgh","vars":)" + std::string(5000, '[') + std::string(5000, ']') + "}", "",
         "Malformed request body: nested deeper than 64 levels"},
        {R"({"id":"abcdefgh"})", "?create=maybe", "Invalid value for \"create\": expected true or false"},
    };
    for (const auto& c : cases) {
        // All cases share one check, so the trace is what tells which request failed.
        SCOPED_TRACE(c.body + c.query);
        expect_gateway_error(custom(c.body, c.query), 400, 3, c.message);
    }
    // None of the refused sign-ins may leave an account behind.
    EXPECT_EQ(accounts(), 0);
}

TEST_F(Api, SignInCreatesOnceThenFindsTheSameAccount) {
    Wallet w;
    // The empty username counts as none asked for: the server makes one up, 10 characters long by
    // the check below.
    auto first = authenticate(s, w.address, eip1193_vars(w, "kivo.local", get_nonce(s), w.address), "?create=true&username=&");
    ASSERT_EQ(first.status, 200) << first.body;
    auto j = first.json();
    EXPECT_EQ(j["created"], true);
    const auto claims = verify_token(j["token"].get<std::string>(), s.settings.session_key, 0).claims;
    EXPECT_EQ(claims.usn.size(), 10u);
    EXPECT_EQ(claims.vrs.at("domain"), "kivo.local");
    const auto refresh = verify_token(j["refresh_token"].get<std::string>(), s.settings.refresh_key, 0);
    EXPECT_EQ(refresh.status, TokenStatus::Valid);
    // The session token and the refresh token of one sign-in carry the same tid.
    EXPECT_EQ(refresh.claims.tid, claims.tid);
    // Lifetimes are taken as exp minus iat inside each token, so the check does not depend on the
    // clock or on how long the test runs.
    EXPECT_EQ(claims.exp - claims.iat, s.settings.session_expiry_sec);
    EXPECT_EQ(refresh.claims.exp - refresh.claims.iat, s.settings.refresh_expiry_sec);

    // Same wallet, id in another letter case, a username asked for: same player, stored name wins.
    std::string lower = w.address;
    // tolower is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char first.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto again = authenticate(s, lower, eip1193_vars(w, "kivo.local", get_nonce(s), lower), "?username=Other");
    ASSERT_EQ(again.status, 200) << again.body;
    // For a known account the field is left out altogether, not sent as false.
    EXPECT_FALSE(again.json().contains("created"));
    const auto claims2 = verify_token(again.json()["token"].get<std::string>(), s.settings.session_key, 0).claims;
    EXPECT_EQ(claims2.uid, claims.uid);
    EXPECT_EQ(claims2.usn, claims.usn);
    EXPECT_EQ(accounts(), 1);
}

TEST_F(Api, CreateFalseAndTakenUsername) {
    Wallet w;
    // The proof is made with a fresh nonce as in a normal sign-in, so create=false is what turns
    // this into a 404.
    expect_gateway_error(authenticate(s, w.address, eip1193_vars(w, "kivo.local", get_nonce(s), w.address), "?create=false"),
                         404, 5, "User account not found.");
    Wallet a, b;
    ASSERT_EQ(authenticate(s, a.address, eip1193_vars(a, "kivo.local", get_nonce(s), a.address), "?username=Kivoka").status, 200);
    // Wallet b is new and its proof is its own; only the name clashes. The sign-in is refused
    // rather than given another name.
    expect_gateway_error(authenticate(s, b.address, eip1193_vars(b, "kivo.local", get_nonce(s), b.address), "?username=Kivoka"),
                         409, 6, "Username is already in use.");
    // The one account is a's: neither the create=false attempt nor b's refused name left a row.
    EXPECT_EQ(accounts(), 1);
}

// A refresh continues the same session: the new token has the old tid and iat instead of starting
// afresh.
TEST_F(Api, RefreshKeepsTokenIdAndIssuedAt) {
    auto p = sign_in(s);
    auto r = call(s.port, "POST", "/v2/account/session/refresh", json{{"token", p.refresh_token}}.dump(),
                  {{"Authorization", basic(s.settings.server_key)}});
    ASSERT_EQ(r.status, 200) << r.body;
    const auto j = r.json();
    const auto old_claims = verify_token(p.token, s.settings.session_key, 0).claims;
    const auto c = verify_token(j["token"].get<std::string>(), s.settings.session_key, 0).claims;
    EXPECT_EQ(c.tid, old_claims.tid);
    EXPECT_EQ(c.iat, old_claims.iat);
    EXPECT_EQ(c.uid, p.user_id);
    EXPECT_EQ(c.vrs, old_claims.vrs);  // empty vars keep the old ones
    EXPECT_EQ(verify_token(j["refresh_token"].get<std::string>(), s.settings.refresh_key, 0).status, TokenStatus::Valid);

    // The same refresh token is presented a second time and still has to work, so a refresh does
    // not use it up. Vars sent here replace the old ones whole: the new token must hold exactly k,
    // with nothing merged in.
    auto with_vars = call(s.port, "POST", "/v2/account/session/refresh",
                          json{{"token", p.refresh_token}, {"vars", {{"k", "v"}}}}.dump(),
                          {{"Authorization", basic(s.settings.server_key)}});
    EXPECT_EQ(verify_token(with_vars.json()["token"].get<std::string>(), s.settings.session_key, 0).claims.vrs,
              (std::map<std::string, std::string>{{"k", "v"}}));
}

TEST_F(Api, RefreshRefusals) {
    auto p = sign_in(s);
    // The server key is right in every call, so each refusal below is about the refresh token.
    auto refresh = [&](const json& body) {
        return call(s.port, "POST", "/v2/account/session/refresh", body.dump(), {{"Authorization", basic(s.settings.server_key)}});
    };
    expect_gateway_error(refresh(json::object()), 400, 3, "Refresh token is required.");
    expect_gateway_error(refresh({{"token", ""}}), 400, 3, "Refresh token is required.");
    expect_gateway_error(refresh({{"token", p.token}}), 401, 16, "Refresh token invalid or expired.");  // session key ≠ refresh key
    expect_gateway_error(refresh({{"token", "a.b.c"}}), 401, 16, "Refresh token invalid or expired.");
    // Signed with the right key for a real player, so expiry is the only fault: the last two
    // fields are exp 1000 and iat 900, both long past.
    TokenClaims expired{"t", p.user_id, "x", {}, 1000, 900};
    expect_gateway_error(refresh({{"token", sign_token(expired, s.settings.refresh_key)}}), 401, 16,
                         "Refresh token invalid or expired.");
    // This token is well signed and far from expired, but its uid has no account. The answer
    // therefore moves from 401 to 404: the account is looked up after the token has passed.
    TokenClaims ghost{"t", "00000000-0000-4000-8000-000000000000", "x", {}, 4102444800, 900};
    expect_gateway_error(refresh({{"token", sign_token(ghost, s.settings.refresh_key)}}), 404, 5, "User account not found.");
}

TEST_F(Api, RpcAuthenticationOrderAndFixedErrors) {
    auto p = sign_in(s);
    const std::string hk = s.settings.http_key;
    expect_rpc_error(call(s.port, "POST", "/v2/rpc/rpcTest?http_key=nope"), 401, 16, "HTTP key invalid");
    // ?http_key= is looked at first, even beside a valid session.
    expect_rpc_error(call(s.port, "POST", "/v2/rpc/rpcTest?http_key=nope", "", {{"Authorization", bearer(p.token)}}), 401,
                     16, "HTTP key invalid");
    // On RPC routes a Basic header is held against the HTTP key, not the server key that the
    // account routes take.
    expect_rpc_error(call(s.port, "POST", "/v2/rpc/rpcTest", "", {{"Authorization", basic("nope")}}), 401, 16,
                     "HTTP key invalid");
    expect_rpc_error(call(s.port, "POST", "/v2/rpc/rpcTest", "", {{"Authorization", bearer("x.y.z")}}), 401, 16,
                     "Auth token invalid");
    // Signed with the session key, so only its exp of 1000 can refuse it; the message is the same
    // as for a garbled token.
    TokenClaims expired{"t", p.user_id, "x", {}, 1000, 900};
    expect_rpc_error(call(s.port, "POST", "/v2/rpc/rpcTest", "", {{"Authorization", bearer(sign_token(expired, s.settings.session_key))}}),
                     401, 16, "Auth token invalid");
    // A genuine, unexpired token of this player, but signed with the refresh key, so it cannot
    // stand in for a session.
    expect_rpc_error(call(s.port, "POST", "/v2/rpc/rpcTest", "", {{"Authorization", bearer(p.refresh_token)}}), 401, 16,
                     "Auth token invalid");
    expect_rpc_error(call(s.port, "POST", "/v2/rpc/rpcTest"), 401, 16, "Auth token or HTTP key required");
    // With a good HTTP key the answer turns to the RPC id: an empty one is 400, an unknown one
    // 404.
    expect_rpc_error(call(s.port, "POST", "/v2/rpc/?http_key=" + hk), 400, 3, "RPC ID must be set");
    expect_rpc_error(call(s.port, "POST", "/v2/rpc/noSuchRpc?http_key=" + hk), 404, 5, "RPC function not found");
}

TEST_F(Api, RpcShapesWrappedRawAndGet) {
    auto p = sign_in(s);
    const std::string hk = s.settings.http_key;
    // Wrapped with a session; the id matches in any letter case.
    auto wrapped = call(s.port, "POST", "/v2/rpc/RPCTEST", "\"\"", {{"Authorization", bearer(p.token)}});
    EXPECT_EQ(wrapped.status, 200);
    // The payload is a JSON string that itself holds JSON, so an empty object arrives as the two
    // characters {} in quotes.
    EXPECT_EQ(wrapped.body, R"({"payload":"{}"})");
    EXPECT_EQ(wrapped.headers["content-type"], "application/json");
    // HTTP key by Basic header, wrapped.
    auto by_basic = call(s.port, "POST", "/v2/rpc/getnonce", "", {{"Authorization", basic(hk)}});
    EXPECT_EQ(by_basic.status, 200);
    EXPECT_EQ(by_basic.json()["payload"].get<std::string>().size(), 24u);
    // Raw: the result is the body as it is, with the request's content type.
    auto raw = call(s.port, "POST", "/v2/rpc/getnonce?http_key=" + hk + "&unwrap", "--x--\r\n",
                    {{"Content-Type", "multipart/form-data; boundary=x"}});
    // A bare unwrap with no value is enough to ask for the raw form, and the multipart body, which
    // is not JSON, is then accepted.
    EXPECT_EQ(raw.status, 200);
    EXPECT_EQ(raw.body.size(), 24u);
    EXPECT_EQ(raw.headers["content-type"], "multipart/form-data; boundary=x");
    // GET with the key in the query; a session-only RPC refuses a keyless caller.
    auto get = call(s.port, "GET", "/v2/rpc/getnonce?http_key=" + hk + "&payload=ignored&");
    EXPECT_EQ(get.status, 200);
    EXPECT_TRUE(get.json().contains("payload"));
    // The key is right and the RPC exists, as the first call showed, so the 401 is about the
    // absent session alone.
    expect_rpc_error(call(s.port, "GET", "/v2/rpc/rpcTest?http_key=" + hk), 401, 16, "This RPC needs a session token");
}

// Bad input: a clear 400, nothing stored, the next request is served.
TEST_F(Api, BadRpcInputIsRefusedAndNothingIsStored) {
    auto p = sign_in(s);
    struct Case {
        std::string target, body, message;
    } cases[] = {
        {"/v2/rpc/rpcAddReferal", "{oops", "Request body is not valid JSON (UTF-8)"},
        {"/v2/rpc/rpcAddReferal", R"({"a":1})", "Request body must be a JSON string holding the payload"},
        {"/v2/rpc/rpcAddReferal", "42", "Request body must be a JSON string holding the payload"},
        {"/v2/rpc/rpcAddReferal", "\"\xc3\x28\"", "Request body is not valid JSON (UTF-8)"},
        {"/v2/rpc/rpcAddReferal", R"("\ud800")", "Request body is not valid JSON (UTF-8)"},
        {"/v2/rpc/rpcAddReferal?unwrap", "\xff\xfe", "Payload is not valid UTF-8"},
        {"/v2/rpc/rpcAddReferal", "\"" + std::string(262144, 'a') + "\"", "Request body is larger than 262144 bytes"},
        {"/v2/rpc/rpcAddReferal", std::string(100000, '[') + std::string(100000, ']'), "Request body nests deeper than 64 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        expect_rpc_error(call(s.port, "POST", c.target, c.body, {{"Authorization", bearer(p.token)}}), 400, 3, c.message);
        EXPECT_EQ(call(s.port, "GET", "/healthcheck").status, 200);
    }
    EXPECT_EQ(s.app->store().with(Access::Read, [](Transaction& tx) { return tx.query_one("SELECT COUNT(*) FROM referrals")->integer(0); }), 0);
    // The one account is the player signed in at the top.
    EXPECT_EQ(accounts(), 1);
}

namespace {
// getnonce sent from another loopback address (the kernel routes all of 127/8 here).
int getnonce_from(const std::string& source, std::uint16_t port, const std::string& http_key) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the source port stays 0 and the kernel picks a free one for each connection.
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding before connecting is what fixes the source address the server sees; otherwise the
    // kernel would choose it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        // No HTTP status is -1, so a failed connection fails the caller's comparison with 200.
        return -1;
    }
    const std::string req = "POST /v2/rpc/getnonce?http_key=" + http_key +
                            "&unwrap= HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    // One byte is held back from recv and stays zero, so atoi finds an end to the text.
    char buf[64] = {};
    const auto n = ::recv(fd, buf, sizeof buf - 1, 0);
    ::close(fd);
    // In "HTTP/1.1 200 OK" the status starts at index 9 and fills 9 to 11, so more than 12 bytes
    // means all three digits have arrived. A closed connection or an error gives -1.
    return n > 12 ? std::atoi(buf + 9) : -1;
}
}  // namespace

// getnonce needs only the public HTTP key: a burst then a trickle per address, a cap on what is
// stored, and old nonces purged a batch at a time.
TEST(NonceLimits, PerAddressRate) {
    TestServer s([](Settings& st) { st.nonce_rate_per_min = 3; });
    const auto hk = s.settings.http_key;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(getnonce_from("127.0.0.1", s.port, hk), 200);
    auto refused = call(s.port, "POST", "/v2/rpc/getnonce?http_key=" + hk, "");
    EXPECT_EQ(refused.status, 429) << refused.body;
    EXPECT_EQ(refused.json()["code"], 8);
    EXPECT_EQ(getnonce_from("127.0.0.2", s.port, hk), 200) << "another address has its own allowance";
}

// A flood from many addresses, each within its share, fills the store: a new player still gets a
// nonce and signs in, and the room comes out of the flooders' oldest nonces.
TEST(NonceLimits, AFloodFromManyAddressesLeavesRoomForANewPlayer) {
    TestServer s([](Settings& st) {
        // At rate 0 requests are not limited by the minute, so only the two storage caps are at
        // work here.
        st.nonce_rate_per_min = 0;
        st.max_nonces = 100;
        st.max_nonces_per_address = 10;
    });
    const auto hk = s.settings.http_key;
    auto held = [&](const std::string& who) {
        return s.app->store().with(Access::Read, [&](Transaction& tx) {
            return tx.query_one("SELECT COUNT(*) FROM nonces WHERE peer = ?", who)->integer(0);
        });
    };
    // Ten addresses ask 12 times each but keep 10, which makes 10 x 10 = 100 and fills the store
    // exactly to its cap.
    for (int a = 1; a <= 10; ++a)
        for (int i = 0; i < 12; ++i) ASSERT_EQ(getnonce_from("127.0.1." + std::to_string(a), s.port, hk), 200);
    EXPECT_EQ(held("127.0.1.1"), 10);  // past its share, an address churns its own
    for (int a = 11; a <= 30; ++a)     // more addresses than the cap has room for
        for (int i = 0; i < 5; ++i) ASSERT_EQ(getnonce_from("127.0.1." + std::to_string(a), s.port, hk), 200);
    // The second wave asked for 20 x 5 = 100 more, yet the total has not moved: each new nonce
    // pushed out an old one.
    EXPECT_EQ(s.app->store().with(Access::Read, [](Transaction& tx) { return count_nonces(tx); }), 100);
    for (int a = 1; a <= 30; ++a) EXPECT_LE(held("127.0.1." + std::to_string(a)), 10);
    // A newcomer's one nonce outlives the flood that goes on: the flooders lose theirs first.
    ASSERT_EQ(getnonce_from("127.0.2.1", s.port, hk), 200);
    // Thirty more nonces go into a full store, so thirty have to leave; the newcomer's single one
    // must not be among them.
    for (int a = 1; a <= 30; ++a) ASSERT_EQ(getnonce_from("127.0.1." + std::to_string(a), s.port, hk), 200);
    EXPECT_EQ(held("127.0.2.1"), 1);
    auto player = sign_in(s);  // from 127.0.0.1, its first nonce
    EXPECT_FALSE(player.token.empty());
}

// Behind a trusted balancer each forwarded client has its own allowance; an IPv6 client's is
// its /64's, however many of its addresses it uses.
TEST(NonceLimits, ForwardedClientsAndIpv6PrefixesCountAsOne) {
    TestServer s([](Settings& st) {
        st.nonce_rate_per_min = 3;
        st.trusted_proxies = {"127.0.0.1"};
    });
    auto from = [&](const std::string& client) {
        return call(s.port, "POST", "/v2/rpc/getnonce?http_key=" + s.settings.http_key + "&unwrap=", "",
                    {{"X-Forwarded-For", client}})
            .status;
    };
    // The four addresses differ only in the last group and share 2001:db8:1:2::/64, so together
    // they spend one allowance of 3 and the fourth is refused.
    std::vector<int> same_64;
    for (int i = 1; i <= 4; ++i) same_64.push_back(from("2001:db8:1:2::" + std::to_string(i)));
    EXPECT_EQ(same_64, (std::vector<int>{200, 200, 200, 429}));
    EXPECT_EQ(from("2001:db8:1:3::1"), 200);  // the next /64
    for (int i = 0; i < 3; ++i) EXPECT_EQ(from("127.0.5.1"), 200);
    EXPECT_EQ(from("127.0.5.1"), 429);
    // IPv4 clients are not grouped: the neighbouring address still has its full allowance.
    EXPECT_EQ(from("127.0.5.2"), 200);
    // Text that is not an address counts as the proxy's own address, one allowance for all of it.
    std::vector<int> forged;
    // The left entry is a different valid address each time. Were it the one counted, all four
    // would pass; the 429 shows that it is not used even when the last entry cannot be read.
    for (int i = 1; i <= 4; ++i) forged.push_back(from("127.0.6." + std::to_string(i) + ", forged-" + std::to_string(i)));
    EXPECT_EQ(forged, (std::vector<int>{200, 200, 200, 429}));
}

TEST(NonceLimits, StoredCapAndBatchedPurge) {
    TestServer s([](Settings& st) {
        st.nonce_rate_per_min = 0;
        // One address fills the store in this test, so the per-address share, left at its default,
        // must be at least 100 for the counts to hold.
        st.max_nonces = 100;
    });
    const auto hk = s.settings.http_key;
    auto stored = [&] {
        return s.app->store().with(Access::Read, [](Transaction& tx) { return tx.query_one("SELECT COUNT(*) FROM nonces")->integer(0); });
    };
    // Full of outstanding nonces: the store stays at its cap (the flooding address loses its
    // oldest), and once some expire, the expired make room.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(getnonce_from("127.0.0.1", s.port, hk), 200);
    auto full = call(s.port, "POST", "/v2/rpc/getnonce?http_key=" + hk, "");
    EXPECT_EQ(full.status, 200) << full.body;
    // The 101st nonce was handed out and the count is still 100: one in, one out.
    EXPECT_EQ(stored(), 100);
    // Expires half of the rows by hand, so the test need not wait for time to pass.
    s.app->store().with(Access::Write, [](Transaction& tx) { return tx.exec("UPDATE nonces SET expires_at = 5 WHERE nonce IN (SELECT nonce FROM nonces ORDER BY nonce LIMIT 50)").changes; });
    EXPECT_EQ(getnonce_from("127.0.0.1", s.port, hk), 200);
    // The call adds one nonce, so 100 - purged + 1 is below 100 only if at least two expired rows
    // went. The exact batch size is left open.
    EXPECT_LT(stored(), 100);

    // Long-expired rows (a past flood) go a batch per call, not all in one long statement.
    s.app->store().with(Access::Write, [](Transaction& tx) {
        // Emptied first, so the count below is of the 1000 expired rows and the one new nonce,
        // with nothing left from the first half.
        tx.exec("DELETE FROM nonces");
        for (int i = 0; i < 1000; ++i) tx.exec("INSERT INTO nonces (nonce, expires_at) VALUES (?, 10)", "old" + std::to_string(i));
        return 0;
    });
    EXPECT_EQ(getnonce_from("127.0.3.1", s.port, hk), 200);
    const auto left = stored();
    // What is left is 1000 - batch + 1, so the two bounds accept a batch of 2 to 300 rows per
    // call: a batch of 300 leaves 701. A larger batch setting would need this bound moved.
    EXPECT_GT(left, 700);
    EXPECT_LT(left, 1000);
}
