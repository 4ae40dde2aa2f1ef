/*
 * Tests the wallet's JSON-RPC logic in process, without HTTP or a terminal. WalletFixture holds a
 * Wallet with a fixed key and an approval callback that records each request, then answers at once
 * or keeps the answer for the test to give. Tests send bodies through its helpers and check the
 * reply, what the user was asked and the address recovered from a signature. A sign-in has a fixed
 * order: wc_authRequest publishes a pairing URI, wc_pair opens it, the approval is answered, and
 * wc_authStatus hands out the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "walletd/wallet.hpp"

using namespace kivo;
using namespace kivo::walletd;
using nlohmann::json;

namespace {
// kAddress is the address of kKey in mixed-case form. It is compared as an exact string, so the
// casing of the wallet's output matters.
const char* kKey = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
const char* kAddress = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";

// The recording fields stand before wallet because its callback uses them: members are built in
// declaration order and destroyed in reverse, so they outlive the wallet. GoogleTest makes a new
// fixture for each test, so a granted connection or a published pairing does not carry over.
struct WalletFixture : ::testing::Test {
    bool approve = true;
    std::vector<ApprovalRequest> asked;
    std::vector<ApprovalDone> held;  // answers kept back when hold is set
    bool hold = false;
    Wallet wallet{engine::eth::PrivateKey::from_hex(kKey), [this](const ApprovalRequest& r, ApprovalDone done) {
                      asked.push_back(r);
                      if (hold) held.push_back(std::move(done));
                      else done(approve);
                  }};

    // Raw body in, raw reply out; fails the test if no reply came synchronously.
    std::string raw(std::string_view body) {
        // The callback writes to a local by reference, so it has to run before raw() returns. An
        // empty reply still sets out, which tells "answered with nothing" apart from "not
        // answered", although both return "".
        std::optional<std::string> out;
        wallet.handle(body, [&](std::string r) { out = std::move(r); });
        EXPECT_TRUE(out) << "no reply to " << body;
        return out.value_or("");
    }
    // Returns the whole reply, error or result. It suits calls that expect an answer, since an
    // empty reply would make json::parse throw.
    json call(const std::string& method, json params) {
        return json::parse(raw(json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", method}, {"params", params}}.dump()));
    }
    // On an error reply this records a failure and returns null, so the test goes on. ASSERT_TRUE
    // cannot be used here because it needs a function returning void.
    json result(const std::string& method, json params) {
        json r = call(method, params);
        EXPECT_TRUE(r.contains("result")) << r.dump();
        return r.value("result", json());
    }
    // wc_authStatus as the requester sends it: the topic and the proof made with the URI's symKey.
    json status_of(const std::string& topic, const std::string& uri) {
        // The URI must be a valid one, since the parse result is used directly.
        auto key = parse_pairing_uri(uri)->sym_key;
        return call("wc_authStatus", {topic, *engine::eth::pairing_status_proof(key, topic)});
    }
    json auth_request(json overrides = json::object()) {
        json req = {{"aud", "https://localhost:8080/login"}, {"domain", "localhost:8080"}, {"chainId", "eip155:1"},
                    {"nonce", "abcDEF0123456789"},           {"type", "eip4361"},        {"statement", "This is a text to client"}};
        // Overrides replace whole fields by name: {"domain": 5} changes the domain and leaves the
        // rest. A null override stays in the request as null and does not remove the field.
        req.update(overrides);
        return call("wc_authRequest", json::array({req}));
    }
};
}  // namespace

// eth_accounts returns an empty list until eth_requestAccounts has been approved. The single
// recorded request shows that neither eth_chainId nor eth_accounts asks the user.
TEST_F(WalletFixture, ProviderMethods) {
    EXPECT_EQ(result("eth_chainId", json::array()), "0x1");
    EXPECT_EQ(result("eth_accounts", json::array()), json::array()) << "not connected yet";
    EXPECT_EQ(result("eth_requestAccounts", json::array()), json::array({kAddress}));
    EXPECT_EQ(result("eth_accounts", json::array()), json::array({kAddress}));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, ApprovalRequest::Kind::Connect);
}

TEST_F(WalletFixture, PersonalSignAcceptsBothOrdersAndHexMessages) {
    std::string lower = "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266";
    // The three forms are message first, address first, and a hex-encoded message with an
    // all-lowercase address. Hex is decoded before signing, so all three signatures must recover
    // against the plain text.
    for (json params : {json::array({"hello world", kAddress}), json::array({kAddress, "hello world"}),
                        json::array({engine::eth::to_hex(std::string_view("hello world")), lower})}) {
        std::string sig = result("personal_sign", params);
        EXPECT_EQ(engine::eth::recover_personal("hello world", sig), kAddress) << params.dump();
    }
    EXPECT_EQ(asked.back().kind, ApprovalRequest::Kind::Sign);
    // The last request was sent as hex, yet the user is shown the decoded text.
    EXPECT_EQ(asked.back().text, "hello world");
}

TEST_F(WalletFixture, RejectionIsUserRejected) {
    // The callback reads approve at each request, so setting it after the wallet is built takes
    // effect.
    approve = false;
    EXPECT_EQ(call("personal_sign", json::array({"m", kAddress}))["error"]["code"], 4001);
    EXPECT_EQ(call("eth_requestAccounts", json::array())["error"]["code"], 4001);
    // A refused connection leaves the account list empty.
    EXPECT_EQ(result("eth_accounts", json::array()), json::array());
}

TEST_F(WalletFixture, BadInputGivesClearErrors) {
    struct Case {
        std::string body;
        int code;
        std::string says;
    };
    // Each case pairs a body with its error code and a fragment the message must contain. An id of
    // 1e999 overflows a double, and 100000 nested arrays pass the depth limit, so both count as
    // parse errors. A malformed address is a parameter error (-32602), while a well-formed address
    // of another account gives 4100.
    std::vector<Case> cases = {
        {"{not json", -32700, "parse error"},
        {"[]", -32600, "empty batch"},
        {"42", -32600, "JSON object"},
        {R"({"jsonrpc":"2.0","id":1e999,"method":"eth_chainId"})", -32700, "parse error"},
        {R"({"id":1,"method":"eth_chainId"})", -32600, "jsonrpc"},
        {R"({"jsonrpc":"2.0","id":1})", -32600, "method"},
        {R"({"jsonrpc":"2.0","id":{},"method":"eth_chainId"})", -32600, "id"},
        {R"({"jsonrpc":"2.0","id":1,"method":"eth_chainId","params":5})", -32600, "params"},
        {R"({"jsonrpc":"2.0","id":1,"method":"eth_sendTransaction","params":[]})", -32601, "eth_sendTransaction"},
        {R"({"jsonrpc":"2.0","id":1,"method":"personal_sign","params":["m"]})", -32602, "got 1"},
        {R"({"jsonrpc":"2.0","id":1,"method":"personal_sign","params":["m","x","y"]})", -32602, "got 3"},
        {R"({"jsonrpc":"2.0","id":1,"method":"personal_sign","params":["m",5]})", -32602, "strings"},
        {R"({"jsonrpc":"2.0","id":1,"method":"personal_sign","params":["m","nope"]})", -32602, "not an address"},
        {R"({"jsonrpc":"2.0","id":1,"method":"personal_sign","params":["0xzz","0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266"]})",
         -32602, "hex"},
        {R"({"jsonrpc":"2.0","id":1,"method":"personal_sign","params":["m","0x0000000000000000000000000000000000000001"]})",
         4100, "unknown account"},
        {R"({"jsonrpc":"2.0","id":1,"method":"wc_authStatus","params":["feed","00"]})", -32004, "unknown pairing topic"},
        {R"({"jsonrpc":"2.0","id":1,"method":"wc_authStatus","params":["feed"]})", -32602, "got 1"},
        {R"({"jsonrpc":"2.0","id":1,"method":"eth_chainId","params":)" + std::string(100000, '[') +
             std::string(100000, ']') + "}",
         -32700, "nested deeper"},
        {R"({"jsonrpc":"2.0","id":1,"method":"wc_pair","params":["http://x"]})", -32602, "not a pairing URI"},
        {R"({"jsonrpc":"2.0","id":1,"method":"wc_pair","params":["wc:abc@2?relay-protocol=irn&symKey=00"]})", -32004,
         "unknown pairing topic"},
    };
    for (auto& c : cases) {
        json r = json::parse(raw(c.body));
        ASSERT_TRUE(r.contains("error")) << c.body << " -> " << r.dump();
        EXPECT_EQ(r["error"]["code"], c.code) << c.body;
        EXPECT_NE(r["error"]["message"].get<std::string>().find(c.says), std::string::npos)
            << c.body << " -> " << r["error"]["message"];
        // Never approved: nothing in a refusal names the wallet's address.
        std::string said = r.dump();
        // Lowercasing the reply lets one search find the address in any casing. The cast matters
        // because std::tolower is undefined for negative char values.
        for (auto& ch : said) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(said.find("f39fd6e51aad88f6f4ce6ab8827279cfffb92266"), std::string::npos) << c.body << " -> " << said;
    }
    EXPECT_EQ(result("eth_chainId", json::array()), "0x1") << "still serving";
    // Each case was refused before the approval callback ran.
    EXPECT_TRUE(asked.empty()) << "nothing reached the user";
}

TEST_F(WalletFixture, BatchesAndNotifications) {
    // Three entries give two replies. The middle one has no id, which makes it a notification, so
    // r[0] answers id 1 and r[1] answers id 2.
    json r = json::parse(raw(R"([{"jsonrpc":"2.0","id":1,"method":"eth_chainId"},
                                 {"jsonrpc":"2.0","method":"eth_chainId"},
                                 {"jsonrpc":"2.0","id":2,"method":"nope"}])"));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["result"], "0x1");
    EXPECT_EQ(r[1]["error"]["code"], -32601);
    // A lone notification still runs the reply callback, with an empty string.
    EXPECT_EQ(raw(R"({"jsonrpc":"2.0","method":"eth_chainId"})"), "");
}

// Follows one pairing from pending through seen to its signed response, then checks that response
// as a login server would.
TEST_F(WalletFixture, PairingRoundTripSignsTheRequestedMessage) {
    json published = auth_request()["result"];
    std::string topic = published["topic"], uri = published["uri"];
    // rfind with position 0 matches at the start alone, so this is a prefix test that leaves the
    // key itself open.
    EXPECT_EQ(uri.rfind("wc:" + topic + "@2?relay-protocol=irn&symKey=", 0), 0u) << uri;
    EXPECT_EQ(status_of(topic, uri)["result"]["status"], "pending");

    // Holding the answer back keeps the pairing between opened and decided, so that state can be
    // inspected.
    hold = true;
    // wc_pair replies as soon as the pairing is opened and does not wait for the user; raw() would
    // record a failure otherwise.
    EXPECT_EQ(result("wc_pair", {uri})["status"], "seen");
    json status = status_of(topic, uri)["result"];
    EXPECT_TRUE(status["seen"]);
    EXPECT_TRUE(status["response"].is_null());
    // The topic is still known, so a second opening gives -32602 and not the -32004 of an unknown
    // topic.
    EXPECT_EQ(call("wc_pair", {uri})["error"]["code"], -32602) << "a pairing opens once";

    ASSERT_EQ(held.size(), 1u);
    // Runs the stored callback as a late approval. The next status call must then carry the signed
    // response: h is its header, p the signed fields and s the signature.
    held[0](true);
    json cacao = status_of(topic, uri)["result"]["response"];
    EXPECT_EQ(cacao["h"]["t"], "eip4361");
    EXPECT_EQ(cacao["s"]["t"], "eip191");
    const json& p = cacao["p"];
    EXPECT_EQ(p["iss"], std::string("did:pkh:eip155:1:") + kAddress);
    EXPECT_EQ(p["nonce"], "abcDEF0123456789");
    EXPECT_EQ(p["version"], "1");
    // What the server does: rebuild from the fields it is sent, recover, compare with the iss address.
    std::string iss = p["iss"];
    std::string account = iss.substr(iss.rfind(':') + 1);
    auto rebuilt = engine::eth::siwe_from_auth_vars(account, p["aud"].get<std::string>(), p["domain"].get<std::string>(),
                                            p["statement"].get<std::string>(), p["iat"].get<std::string>(),
                                            p["nonce"].get<std::string>());
    // The text the user approved must equal, byte for byte, the one rebuilt from the response
    // fields.
    EXPECT_EQ(engine::eth::build_siwe_message(rebuilt), asked.back().text);
    EXPECT_EQ(engine::eth::recover_personal(engine::eth::build_siwe_message(rebuilt), cacao["s"]["s"].get<std::string>()), kAddress);
}

TEST_F(WalletFixture, PairingRejectionAndWrongKey) {
    approve = false;
    json published = auth_request()["result"];
    std::string topic = published["topic"], uri = published["uri"];
    // Changes the last digit of the key and keeps the length: a final "0" becomes "1", and
    // anything else becomes "0", so the result differs from the original in each case.
    std::string forged = uri.substr(0, uri.size() - 1) + (uri.back() == '0' ? "1" : "0");
    EXPECT_EQ(call("wc_pair", {forged})["error"]["code"], -32004) << "symKey must match";
    // An attempt with the wrong key does not use up the pairing, so the right URI can still open
    // it below.
    EXPECT_EQ(status_of(topic, uri)["result"]["status"], "pending");
    result("wc_pair", {uri});
    // The callback answers within wc_pair here, so the rejection is already in place.
    json status = status_of(topic, uri)["result"];
    EXPECT_EQ(status["status"], "rejected");
    EXPECT_EQ(status["error"]["code"], 4001);
}

// Another local process that learnt the topic (a log, a guess) must not get the signed sign-in.
TEST_F(WalletFixture, StatusGoesOnlyToTheHolderOfTheSymKey) {
    json published = auth_request()["result"];
    std::string topic = published["topic"], uri = published["uri"];
    // Approved at once, so a signed response exists while the bad proofs below are tried.
    result("wc_pair", {uri});
    const std::string other_key(64, 'a');
    // The proof is in turn missing, empty, a constant string, made with another key, and a number.
    for (json params : {json::array({topic}), json::array({topic, ""}), json::array({topic, std::string(64, '0')}),
                        json::array({topic, *engine::eth::pairing_status_proof(other_key, topic)}), json::array({topic, 5})}) {
        json r = call("wc_authStatus", params);
        ASSERT_TRUE(r.contains("error")) << params.dump() << " -> " << r.dump();
        EXPECT_FALSE(r.dump().find(topic) != std::string::npos) << "the topic is not echoed in full";
    }
    // The failed attempts neither used up nor changed the result; the right proof still gets it.
    EXPECT_EQ(status_of(topic, uri)["result"]["status"], "approved");
}

TEST_F(WalletFixture, AuthRequestFieldsAreChecked) {
    struct Case {
        json overrides;
        std::string says;
    };
    // A line break inside a field would start a new line in the signed text: the first domain
    // would add a "URI: x" line of its own. A null aud counts as missing, and a domain of the
    // wrong type is refused too.
    for (auto& c : std::vector<Case>{{{{"domain", "evil.example\nURI: x"}}, "line breaks"},
                                     {{{"statement", "a\r\nb"}}, "line breaks"},
                                     {{{"nonce", "ab cd"}}, "alphanumeric"},
                                     {{{"aud", nullptr}}, "lacks \"aud\""},
                                     {{{"chainId", "solana:1"}}, "eip155"},
                                     {{{"type", "caip122"}}, "eip4361"},
                                     {{{"domain", 5}}, "string"}}) {
        json r = auth_request(c.overrides);
        ASSERT_TRUE(r.contains("error")) << c.overrides.dump();
        EXPECT_EQ(r["error"]["code"], -32602);
        EXPECT_NE(r["error"]["message"].get<std::string>().find(c.says), std::string::npos) << r.dump();
    }
}

// A request without a nonce is signed with one the wallet chose, as a real wallet does.
TEST_F(WalletFixture, PairingWithoutNonceGetsTheWalletsOwn) {
    // An empty nonce and a null one both count as not given.
    for (json nonce : {json(""), json(nullptr)}) {
        json published = auth_request({{"nonce", nonce}})["result"];
        std::string topic = published["topic"], uri = published["uri"];
        result("wc_pair", {uri});
        std::string filled = status_of(topic, uri)["result"]["response"]["p"]["nonce"];
        // EIP-4361 asks for at least 8 alphanumeric characters in a nonce.
        EXPECT_GE(filled.size(), 8u);
        EXPECT_TRUE(std::all_of(filled.begin(), filled.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            << filled;
        // The nonce reported to the requester must be the one in the text the user approved, or
        // the rebuilt message would not match the signature.
        EXPECT_NE(asked.back().text.find("Nonce: " + filled), std::string::npos) << asked.back().text;
    }
}

TEST(PairingUri, FormatAndParse) {
    // The extra expiryTimestamp parameter is accepted but not kept, so formatting the parsed value
    // gives a shorter URI than the input.
    auto p = parse_pairing_uri("wc:ab12@2?relay-protocol=irn&symKey=ff00&expiryTimestamp=1");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->topic, "ab12");
    EXPECT_EQ(p->sym_key, "ff00");
    EXPECT_EQ(format_pairing_uri(*p), "wc:ab12@2?relay-protocol=irn&symKey=ff00");
    // In order: a wrong version, an empty topic, no symKey, no "wc:" prefix, and a topic with
    // nothing after it.
    for (const char* bad : {"wc:ab12@1?symKey=ff", "wc:@2?symKey=ff", "wc:ab12@2?relay-protocol=irn", "ab12@2?symKey=ff",
                            "wc:ab12"})
        EXPECT_FALSE(parse_pairing_uri(bad)) << bad;
}

// `kivo-wallet open` against the wallet's own wc_pair: the body it sends, what it reads back.
TEST_F(WalletFixture, OpenCommandBodyAndReply) {
    // Chains the command's two halves around a real wallet: the body it builds goes through
    // handle(), and the reply goes to read_pair_reply. The URI parses but its topic was not
    // published, so the reply is an error.
    const std::string body = pair_request_body("wc:nope@2?relay-protocol=irn&symKey=00");
    const std::string reply = raw(body);
    try {
        read_pair_reply(reply);
        ADD_FAILURE() << "unknown topic read as a success: " << reply;
    } catch (const std::runtime_error& e) {
        // The JSON-RPC code has to survive into the exception text.
        EXPECT_NE(std::string(e.what()).find("(code -32004)"), std::string::npos) << e.what();
    }
    // A successful reply yields the topic.
    EXPECT_EQ(read_pair_reply(R"({"jsonrpc":"2.0","id":1,"result":{"topic":"ab","status":"seen"}})"), "ab");
    // Covers an empty reply, HTML, a result without a topic, and an error or result that is not an
    // object. Each must surface as std::runtime_error; the JSON library's own exceptions do not
    // derive from it and would fail the check.
    for (const char* bad : {"", "<html>", R"({"result":{}})", R"({"error":"down"})", R"({"result":"ab"})"})
        EXPECT_THROW(read_pair_reply(bad), std::runtime_error) << bad;
}
