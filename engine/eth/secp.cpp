// secp256k1 keys, EIP-191 signatures and EIP-55 addresses over Debian's libsecp256k1.
#include <secp256k1.h>
#include <secp256k1_recovery.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/eth/eth.hpp"

namespace engine::eth {
namespace {

// getrandom may deliver fewer bytes than asked, so the loop moves on by what it got until the
// buffer is full. A call interrupted by a signal is simply repeated.
void random_bytes(uint8_t* out, size_t n) {
    while (n) {
        ssize_t got = getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("getrandom failed: ") + std::strerror(errno));
        }
        out += got;
        n -= static_cast<size_t>(got);
    }
}

// One context for the process; after creation it is only read, which libsecp256k1 allows from any thread.
const secp256k1_context* context() {
    // A function-local static is initialised once even when threads race for it. If the
    // initialiser throws, the next call tries again.
    static secp256k1_context* ctx = [] {
        secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        uint8_t seed[32];
        random_bytes(seed, sizeof seed);
        // Blinding against side channels while signing.
        if (!secp256k1_context_randomize(c, seed)) throw std::runtime_error("secp256k1 context randomize failed");
        // explicit_bzero is used for secrets because a plain memset on memory that is not read
        // again may be optimised away.
        explicit_bzero(seed, sizeof seed);
        return c;
    }();
    return ctx;
}

std::string address_from_pubkey(const secp256k1_pubkey& pub) {
    uint8_t raw[65];
    size_t len = sizeof raw;
    // The uncompressed form is a 0x04 tag byte followed by 32 bytes each of X and Y. Ethereum
    // hashes only the coordinates, hence raw + 1 and 64 below.
    secp256k1_ec_pubkey_serialize(context(), raw, &len, &pub, SECP256K1_EC_UNCOMPRESSED);
    Hash h = keccak256(std::span<const uint8_t>(raw + 1, 64));
    return checksum_address(to_hex(std::span<const uint8_t>(h.data() + 12, 20), false));
}

bool is_hex40(std::string_view s) {
    if (s.size() != 40) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

void random_bytes(std::span<uint8_t> out) { random_bytes(out.data(), out.size()); }

// When a constructor throws, the destructor does not run, so the rejected bytes have to be wiped
// here by hand.
PrivateKey::PrivateKey(std::span<const uint8_t, 32> bytes) {
    std::memcpy(bytes_.data(), bytes.data(), 32);
    if (!secp256k1_ec_seckey_verify(context(), bytes_.data())) {
        explicit_bzero(bytes_.data(), bytes_.size());
        throw std::invalid_argument("not a valid secp256k1 secret key");
    }
}

PrivateKey PrivateKey::from_hex(std::string_view hex) {
    auto bytes = eth::from_hex(hex);
    if (!bytes || bytes->size() != 32) {
        // Input of the wrong length may still be most of a real key, so it is wiped before the
        // throw.
        if (bytes && !bytes->empty()) explicit_bzero(bytes->data(), bytes->size());
        throw std::invalid_argument("a private key is 64 hex digits");
    }
    std::array<uint8_t, 32> raw;
    std::memcpy(raw.data(), bytes->data(), 32);
    explicit_bzero(bytes->data(), bytes->size());
    // The constructor throws for zero or a value not below the curve order. The catch clears this
    // extra copy on that path too, then passes the exception on unchanged.
    try {
        PrivateKey key(raw);
        explicit_bzero(raw.data(), raw.size());
        return key;
    } catch (...) {
        explicit_bzero(raw.data(), raw.size());
        throw;
    }
}

PrivateKey PrivateKey::generate() {
    std::array<uint8_t, 32> raw;
    // Draws again in the very unlikely case that the 32 bytes are zero or not below the order, so
    // the constructor below accepts them.
    do random_bytes(raw.data(), raw.size());
    while (!secp256k1_ec_seckey_verify(context(), raw.data()));
    PrivateKey key(raw);
    explicit_bzero(raw.data(), raw.size());
    return key;
}

// A copy is a second holder of the secret, and its own destructor wipes it.
PrivateKey::PrivateKey(const PrivateKey& o) : bytes_(o.bytes_) {}
PrivateKey& PrivateKey::operator=(const PrivateKey& o) {
    bytes_ = o.bytes_;
    return *this;
}
PrivateKey::~PrivateKey() { explicit_bzero(bytes_.data(), bytes_.size()); }

std::string address_of(const PrivateKey& key) {
    secp256k1_pubkey pub;
    if (!secp256k1_ec_pubkey_create(context(), &pub, key.secret().data()))
        throw std::runtime_error("secp256k1 public key derivation failed");
    return address_from_pubkey(pub);
}

std::string checksum_address(std::string_view address) {
    if (address.size() >= 2 && address[0] == '0' && (address[1] == 'x' || address[1] == 'X')) address.remove_prefix(2);
    if (!is_hex40(address)) throw std::invalid_argument("an address is 40 hex digits");
    std::string lower(address);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The hash covers the 40 lower-case characters as ASCII text, without "0x", not the 20 bytes
    // they stand for.
    Hash h = keccak256(lower);
    std::string out = "0x";
    for (size_t i = 0; i < 40; ++i) {
        // Digit i is paired with nibble i of the hash, the high half for even i. A letter goes
        // upper case when that nibble is 8 or more: 'a' with 9 becomes 'A', while '7' stays, as
        // digits sort below 'a'.
        int nib = (i % 2 == 0) ? h[i / 2] >> 4 : h[i / 2] & 15;
        char c = lower[i];
        out.push_back(c >= 'a' && nib >= 8 ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return out;
}

bool is_address(std::string_view address) {
    // Stricter than checksum_address: the prefix is required and must be a lower-case "0x".
    if (address.size() != 42 || address[0] != '0' || address[1] != 'x') return false;
    std::string_view digits = address.substr(2);
    if (!is_hex40(digits)) return false;
    bool lower = false, upper = false;
    for (char c : digits) {
        lower |= c >= 'a' && c <= 'f';
        upper |= c >= 'A' && c <= 'F';
    }
    // An address made of decimal digits alone has neither case and is accepted here too.
    if (!(lower && upper)) return true;
    // checksum_address puts "0x" back, so its result is compared with the whole address, not with
    // digits.
    return checksum_address(digits) == address;
}

std::string sign_personal(const PrivateKey& key, std::string_view message) {
    Hash digest = personal_message_hash(message);
    secp256k1_ecdsa_recoverable_signature sig;
    // Default nonce function is RFC 6979; libsecp256k1 always produces low s.
    if (!secp256k1_ecdsa_sign_recoverable(context(), &sig, digest.data(), key.secret().data(), nullptr, nullptr))
        throw std::runtime_error("secp256k1 signing failed");
    uint8_t out[65];
    int recid = 0;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(context(), out, &recid, &sig);
    // Recovery id 0 is written as 27 and 1 as 28; recover_personal takes the 27 off again.
    out[64] = static_cast<uint8_t>(27 + recid);
    return to_hex(std::span<const uint8_t>(out, 65));
}

std::optional<std::string> recover_personal(std::string_view message, std::string_view signature_hex) {
    auto raw = from_hex(signature_hex);
    if (!raw || raw->size() != 65) return std::nullopt;
    int v = (*raw)[64];
    // 27 and 28 become 0 and 1, which are also taken directly. A value such as 29 becomes 2 and is
    // refused, as are 2 to 26.
    if (v >= 27) v -= 27;
    if (v != 0 && v != 1) return std::nullopt;

    secp256k1_ecdsa_recoverable_signature rsig;
    // Parsing fails when r or s is not below the curve order.
    if (!secp256k1_ecdsa_recoverable_signature_parse_compact(context(), &rsig, raw->data(), v)) return std::nullopt;
    // Reject the malleable high-s twin of a signature, as Ethereum does.
    secp256k1_ecdsa_signature plain;
    secp256k1_ecdsa_recoverable_signature_convert(context(), &plain, &rsig);
    // With a null output this only tests: it returns 1 when s was in the upper half, and nothing
    // is changed.
    if (secp256k1_ecdsa_signature_normalize(context(), nullptr, &plain)) return std::nullopt;

    Hash digest = personal_message_hash(message);
    secp256k1_pubkey pub;
    // A signature over another message usually still recovers, just to a different address. A
    // result is therefore no proof by itself; the caller must compare it with the address it
    // expects.
    if (!secp256k1_ecdsa_recover(context(), &pub, &rsig, digest.data())) return std::nullopt;
    return address_from_pubkey(pub);
}

}  // namespace engine::eth
