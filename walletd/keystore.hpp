#pragma once
// The development wallet's key on disk: one JSON file, owner-only (0600), written atomically.
#include <filesystem>
#include <string>

#include "engine/eth/eth.hpp"

namespace kivo::walletd {

// Default keystore: $KIVO_WALLET_KEYSTORE, else $XDG_DATA_HOME/kivo/wallet.key, else ~/.local/share/kivo/wallet.key.
std::filesystem::path default_keystore_path();

// Reads the key, creating the file with a fresh key when it does not exist.
// Throws std::runtime_error with the path and the reason on an unreadable or malformed file.
engine::eth::PrivateKey load_or_create_keystore(const std::filesystem::path& path, bool* created = nullptr);

// Reads an existing keystore; throws if it is missing or malformed.
engine::eth::PrivateKey load_keystore(const std::filesystem::path& path);

// Writes the key with mode 0600 (temporary file + rename). Refuses to replace an existing file unless overwrite.
void write_keystore(const std::filesystem::path& path, const engine::eth::PrivateKey& key, bool overwrite);

// A key for import: a file holding 64 hex digits (optionally 0x, surrounding whitespace) or a keystore file.
engine::eth::PrivateKey read_key_file(const std::filesystem::path& path);

// The key from the environment variable KIVO_WALLET_KEY (hex), if set; the variable is cleared from the
// environment once read so it does not leak into child processes.
std::optional<engine::eth::PrivateKey> key_from_environment();

}  // namespace kivo::walletd
