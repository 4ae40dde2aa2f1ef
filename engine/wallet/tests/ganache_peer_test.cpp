// The EIP-1193 layer against a local Ethereum node nobody here wrote: ganache (npm, tests/peers).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include "engine/async/scope.hpp"
#include "engine/eth/eth.hpp"
#include "engine/eth/tests/child_process.hpp"
#include "engine/wallet/provider.hpp"
#include "engine/wallet/tests/frame_loop.hpp"

using namespace engine;
using namespace engine::testing;
using nlohmann::json;

namespace {
// Runs ganache as a child process holding one known key, waits until it listens, then connects and
// signs through the provider on the frame loop. The signature is checked twice: by recovering the
// signer, and by comparing it with one made locally from the same key. kAddress is the checksummed
// address of kKey, so the two constants must change together.
const char* kKey = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
const char* kAddress = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";

// A loopback port free right now (ganache takes it a moment later).
int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 from the zero initialisation, which makes bind pick a free one; getsockname
    // then reads back the number.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    // The port is stored in network byte order: 8080 is the bytes 1F 90, which a little-endian
    // machine would read as 36895 without ntohs.
    return ntohs(a.sin_port);
}
}  // namespace

TEST(GanachePeer, ConnectSelectedAddressPersonalSign) {
    if (!peers_installed() || !std::filesystem::exists("tests/peers/node_modules/ganache/dist/node/cli.js"))
        GTEST_SKIP() << "node or ganache under tests/peers/node_modules missing";
    int port = free_port();
    ChildProcess ganache({"node", "tests/peers/node_modules/ganache/dist/node/cli.js", "--server.host", "127.0.0.1",
                          "--server.port", std::to_string(port), "--chain.chainId", "1", "--wallet.accounts",
                          std::string(kKey) + ",0x1000"});
    bool up = false;
    // The 60 seconds bound each line, not the whole start. If no further line comes, the loop ends
    // with up still false.
    while (auto line = ganache.read_line(std::chrono::seconds(60)))
        if (line->find("RPC Listening on") != std::string::npos) {
            up = true;
            break;
        }
    ASSERT_TRUE(up) << "ganache did not start";

    net::HttpClient http;
    async::Scope scope;
    wallet::Eip1193Provider provider(http, {"http://127.0.0.1:" + std::to_string(port) + "/"});
    bool authorised = false;
    provider.on_authorized = [&] { authorised = true; };

    Result<std::string> addr;
    async::spawn(scope, capture(provider.connect(), &addr));
    ASSERT_TRUE(run_until(http, [&] { return addr.done(); }));
    ASSERT_TRUE(addr.value) << addr.error.value_or("");
    EXPECT_TRUE(provider.connected());
    EXPECT_TRUE(authorised);
    // The node may spell the address in its own letter case, so it is brought to the checksummed
    // form before the comparison.
    EXPECT_EQ(eth::checksum_address(provider.selected_address()), kAddress);

    // The sign-in route's message with the node's own spelling of the address, in the route's param order.
    std::string message = eth::build_siwe_message(eth::eip1193_siwe("kivo.local", provider.selected_address(), "abc123XYZ"));
    Result<json> sig;
    async::spawn(scope, capture(provider.request("personal_sign", json::array({provider.selected_address(), message})), &sig));
    ASSERT_TRUE(run_until(http, [&] { return sig.done(); }));
    ASSERT_TRUE(sig.value) << sig.error.value_or("");
    EXPECT_EQ(eth::recover_personal(message, sig.value->get<std::string>()), kAddress);
    // The node signs deterministically with the same key: exactly our signature.
    EXPECT_EQ(sig.value->get<std::string>(), eth::sign_personal(eth::PrivateKey::from_hex(kKey), message));
    // The provider and both results are declared after the scope and destroyed before it, so the
    // tasks are let go here while those still exist.
    scope.clear();
}
