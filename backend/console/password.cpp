/*
 * Turns a password into a self-describing scrypt string and checks a password against one. One
 * parser decides which strings count as hashes for both the settings check and verification, so
 * the two can't disagree. Hashing and verification share one derivation; since each string carries
 * its own cost, salt and hash length, entries with other costs inside the parser's bounds still
 * verify.
 */
#include "backend/console/password.hpp"

#include <charconv>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>

#include "backend/auth/crypto.hpp"

namespace kivo::server::console {
namespace {

struct Parsed {
    int log_n = 0;
    std::uint64_t r = 0, p = 0;
    std::string salt, hash;
};

std::optional<Parsed> parse(std::string_view e) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto d = e.find('$', start);
        // Empty pieces are kept, so a trailing "$" makes a seventh part and the count check
        // refuses the string.
        parts.push_back(e.substr(start, d == std::string_view::npos ? e.npos : d - start));
        if (d == std::string_view::npos) break;
        start = d + 1;
    }
    if (parts.size() != 6 || parts[0] != "scrypt") return std::nullopt;
    Parsed out;
    auto num = [](std::string_view t, auto& v) {
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        // The whole field must be consumed: "15" passes, "15x" and an empty field do not.
        return ec == std::errc() && p == t.data() + t.size();
    };
    if (!num(parts[1], out.log_n) || !num(parts[2], out.r) || !num(parts[3], out.p)) return std::nullopt;
    // Bounds keep a hostile settings file from asking for gigabytes or hours.
    if (out.log_n < 10 || out.log_n > 20 || out.r < 1 || out.r > 32 || out.p < 1 || out.p > 16) return std::nullopt;
    auto salt = base64_decode(parts[4]);
    auto hash = base64_decode(parts[5]);
    // The lower limit on the hash matters: verification derives as many bytes as are stored, so an
    // empty hash would match every password.
    if (!salt || !hash || salt->size() < 16 || hash->size() < 32 || hash->size() > 64) return std::nullopt;
    out.salt = std::move(*salt);
    out.hash = std::move(*hash);
    return out;
}

std::optional<std::string> derive(std::string_view password, const std::string& salt, int log_n, std::uint64_t r,
                                  std::uint64_t p, std::size_t length) {
    std::string out(length, '\0');
    const std::uint64_t n = std::uint64_t{1} << log_n;
    // The standard cost gives 1024 * 32771 + 1 MiB = 34606080 bytes, above OpenSSL's default 32
    // MiB limit, which would refuse it.
    const std::uint64_t max_mem = 128 * r * (n + p + 2) + (1u << 20);
    if (EVP_PBE_scrypt(password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()), salt.size(),
                       n, r, p, max_mem, reinterpret_cast<unsigned char*>(out.data()), out.size()) != 1)
        return std::nullopt;
    return out;
}

}  // namespace

std::string hash_password(std::string_view password) {
    // Cost, salt and hash sizes must stay within parse()'s bounds, or new hashes won't verify.
    const int log_n = 15;
    const std::uint64_t r = 8, p = 1;
    const auto salt = random_bytes(16);
    auto hash = derive(password, salt, log_n, r, p, 32);
    if (!hash) throw std::runtime_error("scrypt failed");
    return "scrypt$" + std::to_string(log_n) + "$" + std::to_string(r) + "$" + std::to_string(p) + "$" +
           base64_encode(salt) + "$" + base64_encode(*hash);
}

bool verify_password(std::string_view password, std::string_view encoded) {
    auto h = parse(encoded);
    if (!h) return false;
    auto got = derive(password, h->salt, h->log_n, h->r, h->p, h->hash.size());
    return got && constant_time_equal(*got, h->hash);
}

bool is_password_hash(std::string_view encoded) { return parse(encoded).has_value(); }

}  // namespace kivo::server::console
