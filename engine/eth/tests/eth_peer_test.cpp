/*
 * Cross-checks this library against ethers running in Node. One JSON request with the key,
 * messages, our signatures and the hash inputs goes to the script's stdin, and one JSON line comes
 * back with its address, signatures, recovered addresses and hashes. Results are matched by index,
 * so the order of the request arrays matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/eth/eth.hpp"
#include "engine/eth/tests/child_process.hpp"

using namespace engine::eth;

namespace {
const char* kKey = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
const char* kAddress = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";
}  // namespace

// ethers verifies ours and signs identically (RFC 6979 is deterministic); its keccak agrees across block sizes.
TEST(EthersPeer, SignaturesAndHashesAgree) {
    if (!engine::testing::peers_installed()) GTEST_SKIP() << "node or tests/peers/node_modules missing";
    auto key = PrivateKey::from_hex(kKey);
    // The signed prefix holds the message length in bytes as decimal text, so the set covers
    // length 0, multi-byte UTF-8 and a three-digit length.
    std::vector<std::string> messages = {"hello world", "", "ünïcödé ✓",
                                         build_siwe_message(eip1193_siwe("kivo.local", kAddress, "abc")),
                                         std::string(300, 'x')};
    nlohmann::json req;
    req["key"] = kKey;
    req["messages"] = messages;
    for (auto& m : messages) req["ours"].push_back(sign_personal(key, m));
    std::vector<std::string> inputs;
    // Keccak-256 absorbs 136-byte blocks: 135, 136 and 137 straddle one block, 271 and 272 the end
    // of the second.
    for (size_t len : {0, 1, 135, 136, 137, 271, 272, 500}) {
        std::string s(len, '\0');
        for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>(i * 7 + 3);
        inputs.push_back(s);
        req["keccak"].push_back(to_hex(s));
    }
    engine::testing::ChildProcess node({"node", "tests/peers/wallet_ethers.mjs"});
    node.write_stdin(req.dump());
    node.close_stdin();
    auto line = node.read_line();
    ASSERT_TRUE(line);
    // A script that printed its line but then failed still fails the test here.
    ASSERT_EQ(node.wait(), 0);
    auto out = nlohmann::json::parse(*line);
    EXPECT_EQ(out["address"], kAddress);
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(out["recovered"][i], kAddress) << i;
        EXPECT_EQ(out["signatures"][i], req["ours"][i]) << i;
        EXPECT_EQ(recover_personal(messages[i], out["signatures"][i].get<std::string>()), kAddress);
    }
    for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(out["keccak"][i], to_hex(keccak256(inputs[i]))) << i;
}
