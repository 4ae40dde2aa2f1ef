// ethers (npm, tests/peers) drives the real kivo-wallet over JSON-RPC and verifies what it signs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "walletd/tests/wallet_process.hpp"

using namespace kivo::testing;

// Skips where node or the peer packages are absent. The script gets the wallet's URL and the test
// key, and must print a JSON line and exit with 0 before that line is parsed.
TEST(WalletEthersPeer, SignaturesVerifyAndMatchEthers) {
    if (!peers_installed()) GTEST_SKIP() << "node or tests/peers/node_modules missing";
    WalletProcess w;
    ChildProcess node({"node", "tests/peers/wallet_rpc_ethers.mjs", w.url(), kTestKey});
    node.close_stdin();
    auto line = node.read_line();
    ASSERT_TRUE(line);
    ASSERT_EQ(node.wait(), 0) << *line;
    auto out = nlohmann::json::parse(*line);
    EXPECT_EQ(out["accounts"], nlohmann::json::array({kTestAddress}));
    EXPECT_EQ(out["chainId"], "0x1");
    ASSERT_EQ(out["results"].size(), 5u);
    // The recovered address is compared as an exact string, so its mixed-case form counts too.
    for (auto& r : out["results"]) {
        EXPECT_EQ(r["recovered"], kTestAddress) << r.dump();
        EXPECT_TRUE(r["same"]) << r.dump();
    }
}
