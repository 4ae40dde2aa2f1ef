#include "engine/eth/siwe.hpp"

namespace engine::eth {

std::string build_siwe_message(const SiweMessage& m) {
    std::string s;
    s.reserve(256);
    s.append(m.domain).append(" wants you to sign in with your Ethereum account:\n");
    s.append(m.address).append("\n\n");
    if (!m.statement.empty()) s.append(m.statement).append("\n");
    s.append("\n");
    s.append("URI: ").append(m.uri).append("\n");
    s.append("Version: ").append(m.version).append("\n");
    s.append("Chain ID: ").append(m.chain_id).append("\n");
    s.append("Nonce: ").append(m.nonce).append("\n");
    s.append("Issued At: ").append(m.issued_at);
    return s;
}

SiweMessage siwe_from_auth_vars(std::string_view account_id, std::string_view aud, std::string_view domain,
                                std::string_view statement, std::string_view iat, std::string_view nonce) {
    SiweMessage m;
    m.domain = domain;
    m.address = account_id;
    m.statement = statement;
    m.uri = aud;
    m.nonce = nonce;
    m.issued_at = iat;
    return m;
}

SiweMessage eip1193_siwe(std::string_view domain, std::string_view address, std::string_view nonce) {
    return siwe_from_auth_vars(address, kEip1193Uri, domain, kEip1193Statement, kEip1193IssuedAt, nonce);
}

std::string chain_reference(std::string_view caip2_chain_id) {
    auto colon = caip2_chain_id.rfind(':');
    return std::string(colon == std::string_view::npos ? caip2_chain_id : caip2_chain_id.substr(colon + 1));
}

}  // namespace engine::eth
