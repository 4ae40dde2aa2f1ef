#pragma once
// Opening a URI with the operating system. A layer may claim a scheme of its own (the wallet
// claims "wc:"); other URIs go to xdg-open, started directly with an argument vector (no shell),
// and only for schemes on the allow list (http, https, mailto by default), so text from outside
// cannot make the desktop open files or run handlers.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::platform {

// Returns true when it handled the URI; false passes it on to the system.
using SchemeHandler = std::function<bool(std::string_view uri)>;

// The lower-cased scheme of an absolute URI ("wc" for "wc:abc@2?..."); nullopt when the text is
// not one (bad scheme syntax, spaces or control characters, or longer than 64 KiB).
std::optional<std::string> uri_scheme(std::string_view uri);

class UriOpener {
public:
    using Launcher = std::function<bool(const std::string& uri)>;
    UriOpener();

    void register_scheme_handler(std::string_view scheme, SchemeHandler handler);  // replaces
    bool unregister_scheme_handler(std::string_view scheme);
    void allow_system_scheme(std::string_view scheme);
    // Replaces xdg-open (tests, other desktops).
    void set_launcher(Launcher launcher);

    // False (logged) for a malformed URI, a scheme nobody claims or allows, or a failed launch.
    // Logs show the scheme only: pairing URIs carry keys.
    bool open(std::string_view uri);

private:
    std::vector<std::pair<std::string, SchemeHandler>> handlers_;
    std::vector<std::string> allowed_;
    Launcher launcher_;
};

// The process-wide opener the game and the wallet layer share (main thread).
UriOpener& uri_opener();
inline bool open_uri(std::string_view uri) { return uri_opener().open(uri); }
inline void register_scheme_handler(std::string_view scheme, SchemeHandler handler) {
    uri_opener().register_scheme_handler(scheme, std::move(handler));
}

// Starts `program` with `args` (argv[1..]) via posix_spawnp, stdin from /dev/null, and reaps it
// in the background. `env` ("NAME=value") is added to its environment: the place for secrets,
// since any local user can read a process's arguments but only its owner its environment.
// False (logged) when it cannot be started.
bool spawn_detached(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {});

}  // namespace engine::platform
