// Keccak-f[1600] sponge with rate 136 bytes and the original 0x01 domain padding.
#include <algorithm>
#include <cstring>

#include "engine/eth/eth.hpp"

namespace engine::eth {
namespace {

// One constant per round, mixed into lane 0 by iota. They are what makes the 24 otherwise
// identical rounds differ, so their order matters.
constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

// n must be 1 to 63, since shifting a 64-bit value by 64 is undefined. Lane 0 has rotation 0 and
// is therefore copied directly in keccak_f.
inline uint64_t rotl(uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

// Straight-line rounds: -O2 does not unroll the textbook loops, and this runs once per 136 bytes hashed.
void keccak_f(uint64_t a[25]) {
    // Scratch lanes for rho and pi, so that chi can read a whole row of old values while it
    // overwrites a.
    uint64_t b[25];
    for (int round = 0; round < 24; ++round) {
        // theta
        uint64_t c0 = a[0] ^ a[5] ^ a[10] ^ a[15] ^ a[20];
        uint64_t c1 = a[1] ^ a[6] ^ a[11] ^ a[16] ^ a[21];
        uint64_t c2 = a[2] ^ a[7] ^ a[12] ^ a[17] ^ a[22];
        uint64_t c3 = a[3] ^ a[8] ^ a[13] ^ a[18] ^ a[23];
        uint64_t c4 = a[4] ^ a[9] ^ a[14] ^ a[19] ^ a[24];
        // Each d joins the parity of the column before with that of the column after, rotated by
        // one. All five parities are taken before the loop below changes a lane.
        uint64_t d0 = c4 ^ rotl(c1, 1), d1 = c0 ^ rotl(c2, 1), d2 = c1 ^ rotl(c3, 1), d3 = c2 ^ rotl(c4, 1),
                 d4 = c3 ^ rotl(c0, 1);
        for (int y = 0; y < 25; y += 5) {
            a[y] ^= d0;
            a[y + 1] ^= d1;
            a[y + 2] ^= d2;
            a[y + 3] ^= d3;
            a[y + 4] ^= d4;
        }
        // rho and pi
        b[0] = a[0];
        // The lane at x + 5y moves to y + 5((2x + 3y) mod 5): lane 1 (x=1, y=0) goes to 10. Each
        // line's source is the line before's target, so the chain visits the 24 lanes other than
        // 0.
        b[10] = rotl(a[1], 1);
        b[7] = rotl(a[10], 3);
        b[11] = rotl(a[7], 6);
        b[17] = rotl(a[11], 10);
        b[18] = rotl(a[17], 15);
        b[3] = rotl(a[18], 21);
        b[5] = rotl(a[3], 28);
        b[16] = rotl(a[5], 36);
        b[8] = rotl(a[16], 45);
        b[21] = rotl(a[8], 55);
        b[24] = rotl(a[21], 2);
        b[4] = rotl(a[24], 14);
        b[15] = rotl(a[4], 27);
        b[23] = rotl(a[15], 41);
        b[19] = rotl(a[23], 56);
        b[13] = rotl(a[19], 8);
        b[12] = rotl(a[13], 25);
        b[2] = rotl(a[12], 43);
        b[20] = rotl(a[2], 62);
        b[14] = rotl(a[20], 18);
        b[22] = rotl(a[14], 39);
        b[9] = rotl(a[22], 61);
        b[6] = rotl(a[9], 20);
        b[1] = rotl(a[6], 44);
        // chi
        for (int y = 0; y < 25; y += 5) {
            a[y] = b[y] ^ (~b[y + 1] & b[y + 2]);
            a[y + 1] = b[y + 1] ^ (~b[y + 2] & b[y + 3]);
            a[y + 2] = b[y + 2] ^ (~b[y + 3] & b[y + 4]);
            a[y + 3] = b[y + 3] ^ (~b[y + 4] & b[y]);
            a[y + 4] = b[y + 4] ^ (~b[y] & b[y + 1]);
        }
        // iota
        a[0] ^= kRoundConstants[round];
    }
}

// Assembles the lane little-endian, byte by byte, so neither the alignment of p nor the host's
// byte order matters.
inline uint64_t load64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

// Absorbs whole blocks, then always one padded block. A 136-byte input thus leaves n at 0 and gets
// a second block holding padding alone.
Hash keccak256(std::span<const uint8_t> data) {
    constexpr size_t rate = 136;
    uint64_t state[25] = {};
    const uint8_t* p = data.data();
    size_t n = data.size();
    while (n >= rate) {
        for (size_t i = 0; i < rate / 8; ++i) state[i] ^= load64(p + 8 * i);
        keccak_f(state);
        p += rate;
        n -= rate;
    }
    uint8_t block[rate] = {};
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n) std::memcpy(block, p, n);
    // Padding is XORed in, not assigned: with n = 135 both marks fall in the last byte and must
    // combine to 0x81.
    block[n] ^= 0x01;
    block[rate - 1] ^= 0x80;
    for (size_t i = 0; i < rate / 8; ++i) state[i] ^= load64(block + 8 * i);
    keccak_f(state);
    Hash out;
    // The digest is the first four lanes, lowest byte first; 32 bytes fit within the rate, so no
    // further permutation is needed.
    for (size_t i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(state[i / 8] >> (8 * (i % 8)));
    return out;
}

Hash keccak256(std::string_view bytes) {
    return keccak256(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

Hash personal_message_hash(std::string_view message) {
    // The literal is split because "\x19E" would read E as a third hex digit. The length counts
    // bytes, so a two-byte UTF-8 letter adds 2.
    std::string prefixed = "\x19" "Ethereum Signed Message:\n" + std::to_string(message.size());
    prefixed.append(message);
    return keccak256(prefixed);
}

Hash hmac_keccak256(std::span<const uint8_t> key, std::string_view data) {
    constexpr size_t kBlock = 136;  // Keccak-256's rate
    std::array<uint8_t, kBlock> k{};
    // A key of exactly 136 bytes is used as it is; from 137 on it is replaced by its 32-byte hash.
    // Shorter keys are filled up with zeros.
    if (key.size() > kBlock) {
        const Hash h = keccak256(key);
        std::copy(h.begin(), h.end(), k.begin());
    } else {
        std::copy(key.begin(), key.end(), k.begin());
    }
    std::string inner(kBlock, '\0'), outer(kBlock, '\0');
    for (size_t i = 0; i < kBlock; ++i) {
        inner[i] = static_cast<char>(k[i] ^ 0x36);
        outer[i] = static_cast<char>(k[i] ^ 0x5c);
    }
    inner.append(data);
    const Hash ih = keccak256(inner);
    outer.append(reinterpret_cast<const char*>(ih.data()), ih.size());
    return keccak256(outer);
}

// The key is decoded to bytes but the topic is hashed as text, so its letter case counts. An empty
// key gives nullopt as well. The result has no "0x", which a string comparison must expect.
std::optional<std::string> pairing_status_proof(std::string_view sym_key_hex, std::string_view topic) {
    auto key = from_hex(sym_key_hex);
    if (!key || key->empty()) return std::nullopt;
    const Hash mac = hmac_keccak256(*key, "wc_authStatus:" + std::string(topic));
    return to_hex(mac, false);
}

}  // namespace engine::eth
