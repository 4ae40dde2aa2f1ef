#pragma once
// kivo-wallet's HTTP front: JSON-RPC 2.0 over POST on loopback, and the terminal approver.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/eth/eth.hpp"

namespace kivo::walletd {

struct ServeOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 7545;  // 0 picks a free port; the chosen one is printed
    bool auto_approve = false;
    std::vector<std::string> allowed_origins;  // browser origins allowed to call; none by default
    size_t body_limit = 1 << 20;
};

// Serves until SIGINT/SIGTERM. Prints "kivo-wallet listening on http://HOST:PORT for ADDRESS" on stdout
// once it accepts connections. Returns the process exit code; throws std::runtime_error when it cannot listen.
int serve(const ServeOptions& options, engine::eth::PrivateKey key);

}  // namespace kivo::walletd
