#pragma once
// Server and wallet settings of the client. Defaults suit the local development server;
// assets/client/kivo.toml (or --config FILE) and --server URL change them.
#include <filesystem>
#include <string>
#include <string_view>

namespace kivo::server {

struct ConnectionSettings {
    std::string scheme = "http";
    std::string host = "127.0.0.1";
    std::string hostProd;
    bool isProd = false;
    int port = 7350;  // production always uses 443
    std::string serverKey = "defaultkey";
    std::string serverKeyProd;  // 13 ASCII characters
    std::string httpKey = "defaulthttpkey";
    std::string httpKeyProd;
    // PEM certificates to trust for https in place of the system's (a cluster's own authority);
    // a relative path is taken from the settings file's folder. Empty: the system's.
    std::string caFile;

    std::string signInOrigin = "localhost:8080";  // audience/domain of the pairing request
    std::string signInDomain = "kivo.local";      // domain line of the personal_sign message

    std::string relayProjectId = "00000000000000000000000000000000";  // 32 lowercase hex
    std::string appNamePrefix = "Kivo";
    std::string appDescription = "Kivo virtual pet";
    std::string appUrl = "http://localhost:8080";
    std::string appIcon = "http://localhost:8080/icon.png";

    std::string walletUrl = "http://127.0.0.1:7545";  // kivo-wallet (EIP-1193 and pairing relay)

    // Reads a TOML file over these values ([server] and [wallet] tables). Throws
    // std::runtime_error naming the file and the bad key.
    void load_file(const std::filesystem::path& file);
    // "http://127.0.0.1:7350": scheme, host and port for development (and the production
    // host when isProd). Throws std::invalid_argument on a malformed URL.
    void apply_server_url(std::string_view url);
};

// Where the client actually talks after the start rule is applied.
struct Endpoint {
    std::string scheme, host;
    int port = 0;
    std::string serverKey, httpKey;
    std::string base_url() const;  // "http://127.0.0.1:7350"
};

// The start rule: production switches host, scheme "https", the production keys and port
// 443; development keeps its configured scheme, host and port.
Endpoint resolve_endpoint(const ConnectionSettings& s);

}  // namespace kivo::server
