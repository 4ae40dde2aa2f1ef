#pragma once
// Server settings: defaults, then a TOML file, then KIVO_* environment variables, then flags.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

namespace kivo::server {

struct Settings {
    std::string host = "127.0.0.1";
    int port = 7350;  // 0 picks a free port
    std::string server_key = "defaultkey";
    std::string http_key = "defaulthttpkey";
    std::string session_key = "defaultencryptionkey";
    std::string refresh_key = "defaultrefreshencryptionkey";
    std::int64_t session_expiry_sec = 7200;
    std::int64_t refresh_expiry_sec = 30 * 24 * 3600;
    std::int64_t nonce_ttl_sec = 600;
    std::vector<std::string> signin_domains = {"kivo.local", "localhost:8080"};
    std::int64_t signin_chain_id = 1;  // the EIP-155 chain a sign-in message must name
    // Web pages allowed to call the API (CORS): exact origins ("https://play.example.com"), an
    // origin with any port ("http://127.0.0.1:*") or "*". None by default.
    std::vector<std::string> cors_origins;
    std::string db = "var/kivo.sqlite";
    std::string content = "assets/server";
    std::string log_level = "info";
    // Empty: log lines go to standard output (the journal's under systemd). A file is appended
    // to and reopened on SIGHUP, after logrotate has moved it.
    std::string log_file;
    std::string referral_base_url = "https://kivo.local/invite/";
    int threads = 0;  // 0 = one per core
    std::size_t body_limit = 262144;
    int idle_timeout_sec = 60;     // keep-alive connection waiting for its next request
    int request_timeout_sec = 15;  // reading one request once it has started, and writing the reply
    int shutdown_grace_sec = 10;
    int store_queue = 8192;    // store work waiting before calls are answered "busy"
    int db_connections = 8;    // PostgreSQL connections of this process
    std::string metrics_host = "127.0.0.1";
    int metrics_port = -1;     // Prometheus /metrics listener; -1 = off, 0 = a free port
    std::size_t max_connections = 0;  // 0 = three quarters of the open-file limit
    int nonce_rate_per_min = 120;     // getnonce calls per client address (burst and per minute); 0 = no limit
    int max_nonces = 100000;          // nonces kept at most (outstanding and recently spent)
    // Outstanding nonces of one client address (an IPv6 /64 counts as one); its oldest go first.
    int max_nonces_per_address = 100;
    // Load balancers whose X-Forwarded-For names the client (for limits per client address).
    // Required behind one: without it every player shares the balancer's address and its limits.
    // Only the connection's own address is compared, so a client cannot claim to be a proxy.
    std::vector<std::string> trusted_proxies;
    int account_check_sec = 30;  // a session's account is looked up again after this long (0 = every call)
    // The development tuning panel's rpcChange* calls change the pet only when this is on; off
    // (the default, and production) they answer code 7. A zero delta, a plain reading, always works.
    bool allow_tuning = false;
    // A wallet the NFT registry does not list holds its starter look ("default_holding" of
    // nfts.json), so every new player has one; off, such a wallet holds none.
    bool nft_starter_look = true;
    // The operator console: its own listener (never the game port), off with -1. It refuses to
    // start without an operator account; entries are "name:<hash from kivo-server hash-password>".
    std::string console_host = "127.0.0.1";
    int console_port = -1;
    // The names a browser may reach the console by (its Host and Origin headers); empty = the
    // loopback names (127.0.0.1, localhost, [::1]). console_host itself is always one. Anything
    // else is refused, so a page whose name rebinds to this machine cannot use the console.
    std::vector<std::string> console_names;
    // Wrong console passwords a minute from everywhere together before every sign-in waits.
    int console_failures_per_min = 30;
    std::vector<std::string> console_operators;
    std::int64_t console_session_sec = 3600;  // an operator's sign-in lasts this long
    std::string console_assets = "assets/console";

    // Names of the settings that still hold their shipped default secrets (for a start-up warning).
    std::vector<std::string> default_secrets() const;
};

struct SettingsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Applies one TOML document (file contents) over `s`. Throws SettingsError naming the bad key.
void apply_toml(Settings& s, std::string_view toml_text, std::string_view source_name);
// Applies KIVO_* variables from `getenv` (injectable for tests).
void apply_env(Settings& s, const std::function<const char*(const char*)>& getenv_fn);
// Checks ranges and consistency; throws SettingsError.
void validate(const Settings& s);

struct CommandLine {
    Settings settings;
    bool help = false;
};
// argv[0] is skipped. Unknown flags and bad values throw SettingsError.
CommandLine parse_command_line(int argc, const char* const* argv,
                               const std::function<const char*(const char*)>& getenv_fn);
std::string usage();

}  // namespace kivo::server
