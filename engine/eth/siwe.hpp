#pragma once
// EIP-4361 (Sign-In with Ethereum) messages: the builder both sign-in routes and the server use,
// and a reader for messages a client hands over whole.
//
//   <domain> wants you to sign in with your Ethereum account:
//   <address>
//
//   <statement>
//
//   URI: <uri>
//   Version: <version>
//   Chain ID: <chain id>
//   Nonce: <nonce>
//   Issued At: <issued at>
//   Expiration Time: <time>        (optional, as are the three below)
//   Not Before: <time>
//   Request ID: <text>
//   Resources:
//   - <uri>
// Lines are joined by "\n" with no trailing newline. With an empty statement the statement line
// is left out but both blank lines stay (the EIP-4361 grammar).
//
// Pairing-URI route: the wallet builds the message from the client's auth request
// (domain, aud → URI, statement, nonce, chain "eip155:1" → "1"), its own address (EIP-55) and
// issued-at = now in RFC 3339; the CACAO payload carries those fields back (p.iss ends in the address).
// EIP-1193 route: the client builds it itself with the wallet's selected address as the wallet
// reported it, statement "Some statement", URI the game's sign-in origin and Issued At now in
// RFC 3339. Clients out there still send the earlier fixed URI "example_uri" and Issued At
// "123456789"; the server rebuilds whatever the vars carry, so both verify.
//
// The server rebuilds the message from the custom-auth vars with siwe_from_auth_vars():
// domain = "domain", address = the account id exactly as sent (no case change: the signed text
// carries the address in whatever case the route used), statement = "statement", URI = "aud",
// Version "1", Chain ID "1", Nonce = "nonce", Issued At = "iat"; then recover_personal(message,
// vars["signature"]) must equal the account id case-insensitively. This verifies both routes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::eth {

struct SiweMessage {
    std::string domain, address, statement, uri, version = "1", chain_id = "1", nonce, issued_at;
    std::string expiration_time, not_before, request_id;  // empty = not in the message
    std::vector<std::string> resources;
};

std::string build_siwe_message(const SiweMessage& m);

// Reads a message of the form above (the domain may carry a "scheme://" prefix, kept in domain).
// nullopt with `error` set to what is wrong when the text is not one.
std::optional<SiweMessage> parse_siwe_message(std::string_view text, std::string* error = nullptr);

// An RFC 3339 date-time ("2026-12-26T10:00:00Z", fractions and offsets allowed) as Unix seconds.
std::optional<std::int64_t> rfc3339_seconds(std::string_view text);
// Unix seconds as "2026-12-26T10:00:00Z".
std::string rfc3339(std::int64_t unix_seconds);

// The fields as the server rebuilds them from the custom-auth vars (see above).
SiweMessage siwe_from_auth_vars(std::string_view account_id, std::string_view aud, std::string_view domain,
                                std::string_view statement, std::string_view iat, std::string_view nonce);

// Fixed texts of the EIP-1193 route's message.
inline constexpr std::string_view kEip1193Statement = "Some statement";
// What clients before the standard message signed (still accepted by the server).
inline constexpr std::string_view kEip1193Uri = "example_uri";
inline constexpr std::string_view kEip1193IssuedAt = "123456789";

// The EIP-1193 route's message as earlier clients signed it (fixed URI and Issued At).
SiweMessage eip1193_siwe(std::string_view domain, std::string_view address, std::string_view nonce);
// The EIP-1193 route's standard message: URI the sign-in origin (an origin such as
// "https://localhost:8080"), Issued At the given Unix time.
SiweMessage eip1193_siwe(std::string_view domain, std::string_view address, std::string_view nonce,
                         std::string_view uri, std::int64_t issued_at);

// "eip155:1" → "1"; text without the namespace is returned as it is.
std::string chain_reference(std::string_view caip2_chain_id);

}  // namespace engine::eth
