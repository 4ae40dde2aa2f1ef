#pragma once
// The wallet layers the game uses by default: engine/wallet's clients against kivo-wallet
// at settings.walletUrl, and the system URI opener (with the "wc" scheme going to the
// development wallet).
#include "client/server/settings.hpp"
#include "client/server/wallet_port.hpp"

namespace engine::net {
class HttpClient;
}

namespace kivo::core {

// `http` must outlive the ports.
server::WalletPorts default_wallet_ports(const server::ConnectionSettings& settings, engine::net::HttpClient& http);

}  // namespace kivo::core
