// kivo-wallet: the development wallet. See walletd/README.md.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <string>
#include <vector>

#include "walletd/keystore.hpp"
#include "walletd/server.hpp"
#include "walletd/wallet.hpp"

using namespace kivo;

namespace {

// Turns one command line into one wallet action: run the server, print the address, hand over a
// pairing URI or import a key. main reads the command word, parse collects the options into a
// single Args shared by the four commands, and the chosen branch runs with it. Serve and address
// obtain their key through wallet_key, while open talks to a running wallet over HTTP and needs no
// key. Errors end in fail, either directly or through the catch in main.
const char* kUsage = R"(usage:
  kivo-wallet serve   [--host H] [--port N] [--keystore FILE] [--auto-approve] [--allow-origin O]... [--log-level L]
  kivo-wallet address [--keystore FILE]
  kivo-wallet open [URI] [--wallet URL]
  kivo-wallet import KEYFILE [--keystore FILE] [--force]

serve    answers EIP-1193 JSON-RPC and pairing-URI sign-in on http://H:N/ (default 127.0.0.1:7545);
         without --auto-approve every signature is asked for on this terminal
address  prints the wallet's address (creating the keystore on first use)
open     hands a wc: pairing URI (the argument, or $KIVO_PAIRING_URI: other users can read arguments) to the
         running wallet (default http://127.0.0.1:7545, or $KIVO_WALLET_URL)
import   writes the key held in KEYFILE (64 hex digits, or a keystore) into the keystore

The keystore defaults to $KIVO_WALLET_KEYSTORE, else ~/.local/share/kivo/wallet.key (mode 0600).
$KIVO_WALLET_KEY (64 hex digits) overrides the keystore for serve and address without writing it.
)";

// Leaves through std::exit, so destructors of the caller's locals do not run and main's catch
// never sees it. Code 2 marks wrong usage, 1 a failure while working.
[[noreturn]] void fail(const std::string& message, int code = 1) {
    std::fprintf(stderr, "kivo-wallet: %s\n", message.c_str());
    std::exit(code);
}

struct Args {
    std::vector<std::string> positional;
    std::string host = "127.0.0.1", keystore, wallet_url, log_level = "info";
    long port = 7545;
    bool auto_approve = false, force = false;
    std::vector<std::string> origins;
};

Args parse(int argc, char** argv) {
    Args a;
    // Takes i by reference and advances it: for "--port 8000" it returns "8000" and leaves i
    // there, so the loop's ++i moves on to the next option.
    auto value = [&](int& i) -> std::string {
        if (i + 1 >= argc) fail(std::string(argv[i]) + " needs a value\n" + kUsage, 2);
        return argv[++i];
    };
    for (int i = 2; i < argc; ++i) {
        std::string s = argv[i];
        if (s == "--host") a.host = value(i);
        else if (s == "--port") {
            std::string v = value(i);
            char* end = nullptr;
            a.port = std::strtol(v.c_str(), &end, 10);
            // *end is nonzero when something follows the digits, as in "80x". A number too big for
            // long is clamped by strtol and then fails the range test. Port 0 is accepted.
            if (v.empty() || *end || a.port < 0 || a.port > 65535) fail("--port must be 0..65535, got \"" + v + "\"", 2);
        } else if (s == "--keystore") a.keystore = value(i);
        else if (s == "--wallet") a.wallet_url = value(i);
        else if (s == "--log-level") a.log_level = value(i);
        else if (s == "--allow-origin") a.origins.push_back(value(i));
        else if (s == "--auto-approve") a.auto_approve = true;
        else if (s == "--force") a.force = true;
        else if (s == "--help" || s == "-h") {
            std::fputs(kUsage, stdout);
            // Comes after the known options, so only unrecognised ones reach it. It needs two
            // dashes: "--foo" is refused, while "-x" or a lone "-" becomes a positional argument.
            std::exit(0);
        } else if (s.size() > 1 && s[0] == '-' && s[1] == '-') fail("unknown option " + s + "\n" + kUsage, 2);
        else a.positional.push_back(s);
    }
    return a;
}

// The environment key wins, and then no keystore is read or created. Reading it also clears the
// variable, so a second call in the same process would fall through to the keystore; call this
// once per run.
engine::eth::PrivateKey wallet_key(const Args& a) {
    if (auto k = walletd::key_from_environment()) return *k;
    auto path = a.keystore.empty() ? walletd::default_keystore_path() : std::filesystem::path(a.keystore);
    bool created = false;
    auto key = walletd::load_or_create_keystore(path, &created);
    if (created) spdlog::info("created a new keystore at {}", path.string());
    return key;
}

// libcurl may deliver a reply in several pieces, so each is appended. Returning anything but the
// size received would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

int open_uri(const Args& a) {
    // The URI holds the pairing's key: callers should hand it over in $KIVO_PAIRING_URI, which
    // other users cannot read, rather than as an argument, which they can.
    std::string pairing_uri;
    // The variable counts only when no argument was given; with both present the argument is used
    // and the variable stays set.
    if (const char* e = std::getenv("KIVO_PAIRING_URI"); e && *e && a.positional.empty()) {
        pairing_uri = e;
        ::unsetenv("KIVO_PAIRING_URI");
    } else if (a.positional.size() == 1) {
        pairing_uri = a.positional[0];
    } else {
        fail("open takes one pairing URI (wc:..., or in $KIVO_PAIRING_URI)\n" + std::string(kUsage), 2);
    }
    std::string url = a.wallet_url;
    if (url.empty())
        if (const char* e = std::getenv("KIVO_WALLET_URL"); e && *e) url = e;
    if (url.empty()) url = "http://127.0.0.1:7545";
    std::string body = walletd::pair_request_body(pairing_uri), reply;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // curl keeps this pointer instead of copying the text, so body must stay alive and unchanged
    // until curl_easy_perform returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 15L);
    // The URL can come from an option or the environment; this keeps it from selecting another
    // curl protocol such as file.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // rc covers the transfer only: an HTTP 403 still gives CURLE_OK. Such replies go on to
    // read_pair_reply, and status serves just to explain an error it throws.
    if (rc != CURLE_OK)
        fail("no wallet answering at " + url + ": " + curl_easy_strerror(rc) + " (start one with kivo-wallet serve)");
    std::string topic;
    try {
        topic = walletd::read_pair_reply(reply);
    } catch (const std::runtime_error& e) {
        fail(std::string(e.what()) + " (wallet at " + url + ", HTTP " + std::to_string(status) + ")");
    }
    std::printf("kivo-wallet: pairing %s... handed to the wallet\n", topic.substr(0, 8).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) fail(std::string("missing command\n") + kUsage, 2);
    std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Args a = parse(argc, argv);
    // Logs go to stderr; stdout carries only the answers (address, the listening line).
    auto logger = spdlog::stderr_color_mt("kivo-wallet");
    spdlog::set_default_logger(logger);
    auto level = spdlog::level::from_str(a.log_level);
    // from_str returns off for names it does not know, so off is accepted only when it was really
    // typed.
    if (level == spdlog::level::off && a.log_level != "off") fail("unknown --log-level " + a.log_level, 2);
    spdlog::set_level(level);
    try {
        if (cmd == "serve") {
            if (!a.positional.empty()) fail("serve takes no arguments besides options", 2);
            walletd::ServeOptions o;
            o.host = a.host;
            // parse has already limited the port to 0..65535, so the narrowing loses nothing.
            o.port = static_cast<uint16_t>(a.port);
            o.auto_approve = a.auto_approve;
            o.allowed_origins = a.origins;
            return walletd::serve(o, wallet_key(a));
        }
        if (cmd == "address") {
            std::printf("%s\n", engine::eth::address_of(wallet_key(a)).c_str());
            return 0;
        }
        if (cmd == "open") return open_uri(a);
        if (cmd == "import") {
            if (a.positional.size() != 1) fail("import takes one key file", 2);
            // The key file is read and parsed before the keystore is touched, so a malformed
            // KEYFILE leaves the present one as it was, even with --force.
            auto key = walletd::read_key_file(a.positional[0]);
            auto path = a.keystore.empty() ? walletd::default_keystore_path() : std::filesystem::path(a.keystore);
            walletd::write_keystore(path, key, a.force);
            std::printf("%s\n", engine::eth::address_of(key).c_str());
            return 0;
        }
        fail("unknown command " + cmd + "\n" + kUsage, 2);
    } catch (const std::exception& e) {
        fail(e.what());
    }
}
