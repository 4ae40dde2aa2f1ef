// The real kivo-wallet program over HTTP: bad input, the pairing round trip through `kivo-wallet open`,
// terminal rejection, and the command line's errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/eth/eth.hpp"
#include "walletd/tests/wallet_process.hpp"

using namespace kivo::testing;
using nlohmann::json;

namespace {
// JSON-RPC errors travel in the body of a 200 reply, so the status check holds for refused calls
// too. Parsing with exceptions off turns a non-JSON body into a discarded value instead of a
// throw.
json rpc(const std::string& url, const std::string& method, json params) {
    auto r = http_post(url, json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body, nullptr, false);
}

// Runs a kivo-wallet command to its end; returns exit code and stdout.
std::pair<int, std::string> run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    // The program path goes in front as argv[0]. Stdin is closed so that a command reading it sees
    // end of file, and the output is drained before wait() so the child cannot block on a full
    // pipe.
    args.insert(args.begin(), KIVO_WALLET_BIN);
    ChildProcess p(args, env);
    p.close_stdin();
    std::string out;
    while (auto line = p.read_line()) out += *line + "\n";
    return {p.wait(), out};
}

json auth_request(const std::string& url) {
    json req = {{"aud", "https://localhost:8080/login"}, {"domain", "localhost:8080"}, {"chainId", "eip155:1"},
                {"nonce", "Q1w2E3r4T5y6U7i8"},           {"type", "eip4361"},        {"statement", "This is a text to client"}};
    return rpc(url, "wc_authRequest", {req})["result"];
}

// [topic, proof]: what the requester of a published pairing sends to wc_authStatus.
json status_params(const json& published) {
    const std::string topic = published["topic"], uri = published["uri"];
    // "symKey=" is 7 characters, so the key starts 7 past the match; its 64 hex digits stand for
    // 32 bytes.
    const std::string key = uri.substr(uri.find("symKey=") + 7, 64);
    return {topic, *engine::eth::pairing_status_proof(key, topic)};
}
}  // namespace

// One wallet process takes every bad request in turn, and the closing eth_chainId call shows that
// it still answers. Faults inside the JSON-RPC layer keep HTTP status 200 and differ by error
// code, while refusals made before that layer show as a 4xx status.
TEST(WalletProcess, BadInputGetsErrorsAndServingGoesOn) {
    WalletProcess w;
    struct Case {
        std::string body;
        int code;
    };
    for (auto& c : std::vector<Case>{
             {"{\"jsonrpc\":\"2.0\",", -32700},
             {R"({"jsonrpc":"2.0","id":1,"method":"personal_sign","params":["only one"]})", -32602},
             {R"({"jsonrpc":"2.0","id":1,"method":"personal_sign","params":["m","0x000000000000000000000000000000000000dEaD"]})", 4100},
             {R"({"jsonrpc":"2.0","id":1,"method":"wc_authStatus","params":["00ff","00"]})", -32004},
             {R"({"jsonrpc":"2.0","id":1,"method":"eth_signTransaction","params":[]})", -32601}}) {
        auto r = http_post(w.url(), c.body);
        ASSERT_EQ(r.status, 200) << c.body;
        EXPECT_EQ(json::parse(r.body)["error"]["code"], c.code) << c.body << " -> " << r.body;
    }
    // HTTP-level refusals: a browser origin, a foreign Host name, a non-JSON body type.
    EXPECT_EQ(http_post(w.url(), "{}", {"Content-Type: application/json", "Origin: http://evil.example"}).status, 403);
    // A headers argument replaces the default list, so Content-Type is repeated to leave the Host
    // name as the one thing wrong. curl sends this Host in place of the one it would take from the
    // URL.
    EXPECT_EQ(http_post(w.url(), "{}", {"Content-Type: application/json", "Host: evil.example"}).status, 403);
    EXPECT_EQ(http_post(w.url(), "{}", {"Content-Type: text/plain"}).status, 415);
    // 2 << 20 is 2 MiB, twice the default body_limit of 1 << 20.
    EXPECT_EQ(http_post(w.url(), std::string(2 << 20, ' ')).status, 413);
    EXPECT_EQ(rpc(w.url(), "eth_chainId", json::array())["result"], "0x1");
}

// The wallet runs with --auto-approve, so the test expects the sign-in to be approved by the time
// `open` exits and does not poll.
TEST(WalletProcess, PairingRoundTripThroughOpen) {
    WalletProcess w;
    json pub = auth_request(w.url());
    std::string topic = pub["topic"], uri = pub["uri"];
    auto [code, out] = run({"open", uri, "--wallet", w.url()});
    EXPECT_EQ(code, 0) << out;
    json status = rpc(w.url(), "wc_authStatus", status_params(pub))["result"];
    ASSERT_EQ(status["status"], "approved") << status.dump();
    const json& p = status["response"]["p"];
    std::string iss = p["iss"];
    // The issuer ends in the account, as in "did:pkh:eip155:1:0xf39F...", so the text after the
    // last colon is the address.
    std::string account = iss.substr(iss.rfind(':') + 1);
    EXPECT_EQ(account, kTestAddress);
    // Rebuilds the signed text from the returned fields alone. Recovery gives the right account
    // only if each field matches what was signed, down to the issue time and nonce.
    auto msg = engine::eth::build_siwe_message(engine::eth::siwe_from_auth_vars(account, p["aud"].get<std::string>(),
                                                                p["domain"].get<std::string>(),
                                                                p["statement"].get<std::string>(),
                                                                p["iat"].get<std::string>(), p["nonce"].get<std::string>()));
    EXPECT_EQ(engine::eth::recover_personal(msg, status["response"]["s"]["s"].get<std::string>()), account);

    // Handed over in the environment, as the game does (its key stays off the command line).
    json pub2 = auth_request(w.url());
    // No URI argument is given here, so the command has to take it from KIVO_PAIRING_URI.
    EXPECT_EQ(run({"open", "--wallet", w.url()}, {"KIVO_PAIRING_URI=" + pub2["uri"].get<std::string>()}).first, 0);
    EXPECT_EQ(rpc(w.url(), "wc_authStatus", status_params(pub2))["result"]["status"], "approved");

    // Opening it again, or a URI nobody published, is a clear failure of `open`.
    EXPECT_NE(run({"open", uri, "--wallet", w.url()}).first, 0);
    // This URI is well formed, with a 64-digit topic and key, so the failure comes from the topic
    // being unknown and not from its format.
    EXPECT_NE(run({"open", "wc:" + std::string(64, 'a') + "@2?relay-protocol=irn&symKey=" + std::string(64, 'b'),
                   "--wallet", w.url()}).first, 0);
}

TEST(WalletProcess, TerminalAnswersReachTheRequester) {
    // Without --auto-approve the wallet takes its answers from stdin, one line per question. The
    // order of the two requests below must therefore match the order of the queued answers.
    WalletProcess w(false);
    // Answers wait in the pipe until the wallet asks: "n" for the sign-in, then "y" for the signature.
    w.process().write_stdin("n\ny\n");
    json pub = auth_request(w.url());
    ASSERT_EQ(run({"open", pub["uri"], "--wallet", w.url()}).first, 0);
    json status;
    // Polls up to 1000 times with 10 ms pauses, about 10 seconds plus request time. "seen" means
    // opened but not yet answered; any other status ends the loop.
    for (int i = 0; i < 1000; ++i) {  // the wallet's prompt thread answers after `open` returns
        status = rpc(w.url(), "wc_authStatus", status_params(pub))["result"];
        if (status["status"] != "seen") break;
        usleep(10000);
    }
    EXPECT_EQ(status["status"], "rejected");
    // 4001 is the EIP-1193 code for a request the user rejected.
    EXPECT_EQ(status["error"]["code"], 4001);
    EXPECT_TRUE(status["response"].is_null());

    // This takes the queued "y". The signature comes back in the reply to the same POST, so the
    // call lasts until the question is answered.
    json sig = rpc(w.url(), "personal_sign", {"hi", kTestAddress});
    EXPECT_EQ(engine::eth::recover_personal("hi", sig["result"].get<std::string>()), kTestAddress) << sig.dump();
}

TEST(WalletProcess, CommandLine) {
    auto dir = std::filesystem::temp_directory_path() / ("kivo-wallet-cli-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string ks = (dir / "wallet.key").string();
    // The first run creates the keystore and the second reads it back, which is why the two
    // addresses must agree.
    auto [c1, a1] = run({"address", "--keystore", ks});
    auto [c2, a2] = run({"address", "--keystore", ks});
    EXPECT_EQ(c1, 0);
    EXPECT_EQ(a1, a2) << "same keystore, same address";
    // The output ends in a newline, which is cut off before the address check.
    EXPECT_TRUE(engine::eth::is_address(a1.substr(0, a1.size() - 1))) << a1;
    EXPECT_EQ(run({"address"}, {std::string("KIVO_WALLET_KEY=") + kTestKey}).second, std::string(kTestAddress) + "\n");
    EXPECT_EQ(run({"address", "--keystore", ks}).second.find("private"), std::string::npos);

    // A directory stands where the key file should be. Such a runtime failure exits with 1, while
    // usage errors, such as a port above 65535 or an unknown command, exit with 2.
    std::filesystem::create_directories(dir / "notafile");
    EXPECT_EQ(run({"address", "--keystore", (dir / "notafile").string()}).first, 1);
    EXPECT_EQ(run({"serve", "--port", "99999"}).first, 2);
    EXPECT_EQ(run({"frobnicate"}).first, 2);
    EXPECT_EQ(run({"--help"}).first, 0);

    WalletProcess w;
    std::string port = w.url().substr(w.url().rfind(':') + 1);
    port.pop_back();
    // w is still running and holds the port, so the second server cannot listen on it.
    EXPECT_EQ(run({"serve", "--port", port, "--keystore", ks}).first, 1) << "port in use";
    std::filesystem::remove_all(dir);
}
