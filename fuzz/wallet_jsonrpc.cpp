// kivo-wallet's JSON-RPC reader with every request approved: each body is answered exactly once.
#include <cstdint>
#include <string>

#include "walletd/wallet.hpp"

// Hands each input to one long-lived wallet as a request body, then to the pairing URI parser.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kivo;
    static walletd::Wallet wallet(engine::eth::PrivateKey::from_hex("ac034d73c4336f31b131912e0cae383cb29339e0898d84b14b75a5d3b34f9cc7"),
                                  [](const walletd::ApprovalRequest&, walletd::ApprovalDone done) { done(true); });
    // Approval is given inside the callback, so the count is read as soon as handle returns; both
    // 0 and 2 answers trap.
    int answers = 0;
    wallet.handle(std::string_view(reinterpret_cast<const char*>(data), size), [&](std::string) { ++answers; });
    if (answers != 1) __builtin_trap();
    (void)walletd::parse_pairing_uri(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
