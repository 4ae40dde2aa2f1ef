#pragma once
// Ethereum primitives shared by the client, the wallet and the server:
// keccak-256, hex, secp256k1 keys, EIP-191 personal_sign, EIP-55 addresses, EIP-4361 messages.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/eth/siwe.hpp"

namespace engine::eth {

using Hash = std::array<uint8_t, 32>;

// Original Keccak-256 (padding 0x01), as Ethereum uses it; not FIPS-202 SHA3-256.
Hash keccak256(std::string_view bytes);
Hash keccak256(std::span<const uint8_t> bytes);

// Lower-case hex, "0x"-prefixed unless prefix is false.
std::string to_hex(std::span<const uint8_t> bytes, bool prefix = true);
inline std::string to_hex(std::string_view bytes, bool prefix = true) {
    return to_hex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), prefix);
}
// Accepts an optional "0x"/"0X" prefix and either letter case; odd length or a non-hex digit gives nullopt.
std::optional<std::vector<uint8_t>> from_hex(std::string_view hex);

// Bytes from the kernel CSPRNG (getrandom); throws std::runtime_error if it fails.
void random_bytes(std::span<uint8_t> out);

// EIP-191 version 0x45: keccak("\x19Ethereum Signed Message:\n" + decimal byte length + message).
Hash personal_message_hash(std::string_view message);

// A secp256k1 secret key. Not printable, not copyable by accident of logging; wiped on destruction.
class PrivateKey {
public:
    // Throws std::invalid_argument unless the bytes are a valid secret key (non-zero, below the order).
    explicit PrivateKey(std::span<const uint8_t, 32> bytes);
    // 64 hex digits with optional "0x"; throws std::invalid_argument otherwise.
    static PrivateKey from_hex(std::string_view hex);
    // Fresh key from the kernel CSPRNG (getrandom).
    static PrivateKey generate();

    PrivateKey(const PrivateKey&);
    PrivateKey& operator=(const PrivateKey&);
    ~PrivateKey();

    // Raw secret bytes: for writing a keystore only.
    std::span<const uint8_t, 32> secret() const { return bytes_; }

private:
    std::array<uint8_t, 32> bytes_{};
};

// EIP-55 checksummed "0x..." address of the key (keccak of the uncompressed public key, last 20 bytes).
std::string address_of(const PrivateKey& key);
// EIP-55 form of any 40-hex-digit address (with or without 0x, any case); throws std::invalid_argument otherwise.
std::string checksum_address(std::string_view address);
// "0x" + 40 hex digits. All-lower or all-upper is accepted as unchecksummed; mixed case must match EIP-55.
bool is_address(std::string_view address);

// EIP-191 signature of the message: "0x" + r(32) s(32) v(1) in hex, v = 27/28, RFC 6979 nonce, low s.
std::string sign_personal(const PrivateKey& key, std::string_view message);
// Signer of an EIP-191 signature as an EIP-55 address. Accepts v 27/28 or 0/1; rejects high s,
// a wrong length, bad hex or a signature that recovers to nothing.
std::optional<std::string> recover_personal(std::string_view message, std::string_view signature_hex);

// HMAC (RFC 2104) over Keccak-256, 136-byte blocks.
Hash hmac_keccak256(std::span<const uint8_t> key, std::string_view data);
// What a pairing's requester sends with wc_authStatus to show it holds the pairing's symKey:
// hex HMAC-Keccak-256 under the symKey's bytes of "wc_authStatus:" + topic. nullopt for a key
// that is not hex.
std::optional<std::string> pairing_status_proof(std::string_view sym_key_hex, std::string_view topic);

}  // namespace engine::eth
