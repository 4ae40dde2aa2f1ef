#pragma once
// Client-side wallet layers: the EIP-1193 provider client and the pairing-URI auth client.
#include "engine/wallet/json_rpc.hpp"
#include "engine/wallet/pairing.hpp"
#include "engine/wallet/provider.hpp"
