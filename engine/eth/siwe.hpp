#pragma once
// EIP-4361 (Sign-In with Ethereum) messages as the client's two sign-in routes produce them.
//
// Both routes yield the same text shape, so one builder serves both:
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
// Lines are joined by "\n" with no trailing newline. With an empty statement the statement line
// is left out but both blank lines stay (the EIP-4361 grammar).
//
// Pairing-URI route: the wallet builds the message from the client's auth request
// (domain, aud → URI, statement, nonce, chain "eip155:1" → "1"), its own address (EIP-55) and
// issued-at = now in RFC 3339; the CACAO payload carries those fields back (p.iss ends in the address).
// EIP-1193 route: the client builds it itself with address = the wallet's selected address as the
// wallet reported it, statement "Some statement", URI "example_uri", Issued At "123456789".
//
// The server rebuilds the message from the custom-auth vars with siwe_from_auth_vars():
// domain = "domain", address = the account id exactly as sent (no case change: the signed text
// carries the address in whatever case the route used), statement = "statement", URI = "aud",
// Version "1", Chain ID "1", Nonce = "nonce", Issued At = "iat"; then recover_personal(message,
// vars["signature"]) must equal the account id case-insensitively. This verifies both routes.
#include <string>
#include <string_view>

namespace engine::eth {

struct SiweMessage {
    std::string domain, address, statement, uri, version = "1", chain_id = "1", nonce, issued_at;
};

std::string build_siwe_message(const SiweMessage& m);

// The fields as the server rebuilds them from the custom-auth vars (see above).
SiweMessage siwe_from_auth_vars(std::string_view account_id, std::string_view aud, std::string_view domain,
                                std::string_view statement, std::string_view iat, std::string_view nonce);

// Fixed texts of the EIP-1193 route's message.
inline constexpr std::string_view kEip1193Statement = "Some statement";
inline constexpr std::string_view kEip1193Uri = "example_uri";
inline constexpr std::string_view kEip1193IssuedAt = "123456789";

// The EIP-1193 route's message for a domain, the selected address and a nonce.
SiweMessage eip1193_siwe(std::string_view domain, std::string_view address, std::string_view nonce);

// "eip155:1" → "1"; text without the namespace is returned as it is.
std::string chain_reference(std::string_view caip2_chain_id);

}  // namespace engine::eth
