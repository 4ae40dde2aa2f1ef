/*
 * Routes a URI to a handler inside the program or to the desktop. UriOpener::open checks the text
 * with uri_scheme, offers it to the handler registered for that scheme, and if that one declines,
 * passes it to the launcher, provided the scheme is on the allow list. The default launcher runs
 * xdg-open through spawn_detached, which returns once the child has started and leaves a
 * background thread to wait for it.
 */
#include "engine/platform/uri.hpp"

#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace engine::platform {
namespace {

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::string> uri_scheme(std::string_view uri) {
    // A letter must come first, so a colon found later is at index 1 or beyond and the scheme
    // cannot be empty. "WC:abc" gives "wc"; "1a:x" and "a b:x" give nullopt.
    if (uri.empty() || uri.size() > 65536 || !is_alpha(uri[0])) return std::nullopt;
    for (unsigned char c : uri)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    size_t colon = uri.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    for (size_t i = 1; i < colon; ++i) {
        char c = uri[i];
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return lower(uri.substr(0, colon));
}

bool spawn_detached(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env) {
    // envp and argv hold pointers into environ, program, args and env, not copies; these must stay
    // unchanged until posix_spawnp returns. Both arrays end in a null pointer, which marks their
    // length for the new process.
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so rc and not errno goes to strerror.
    int rc = posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        spdlog::error("cannot start {}: {}", program, std::strerror(rc));
        return false;
    }
    // Reap it so no zombie stays; the game does not wait for the desktop.
    std::thread([pid, program] {
        // pid and program are captured by value, since this thread outlives the call that started
        // it.
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            spdlog::warn("{} exited with status {}", program, WEXITSTATUS(status));
    }).detach();
    return true;
}

UriOpener::UriOpener()
    : allowed_{"http", "https", "mailto"},
      launcher_([](const std::string& uri) { return spawn_detached("xdg-open", {uri}); }) {}

void UriOpener::register_scheme_handler(std::string_view scheme, SchemeHandler handler) {
    std::string s = lower(scheme);
    if (!s.empty() && s.back() == ':') s.pop_back();
    for (auto& [k, h] : handlers_)
        if (k == s) {
            h = std::move(handler);
            return;
        }
    handlers_.emplace_back(std::move(s), std::move(handler));
}

bool UriOpener::unregister_scheme_handler(std::string_view scheme) {
    std::string s = lower(scheme);
    if (!s.empty() && s.back() == ':') s.pop_back();
    auto it = std::find_if(handlers_.begin(), handlers_.end(), [&](auto& p) { return p.first == s; });
    if (it == handlers_.end()) return false;
    handlers_.erase(it);
    return true;
}

void UriOpener::allow_system_scheme(std::string_view scheme) {
    std::string s = lower(scheme);
    if (std::find(allowed_.begin(), allowed_.end(), s) == allowed_.end()) allowed_.push_back(std::move(s));
}

void UriOpener::set_launcher(Launcher launcher) { launcher_ = std::move(launcher); }

bool UriOpener::open(std::string_view uri) {
    auto scheme = uri_scheme(uri);
    if (!scheme) {
        spdlog::error("open_uri: not an absolute URI ({} characters), not opened", uri.size());
        return false;
    }
    for (auto& [k, h] : handlers_)
        if (k == *scheme && h) {
            // A handler that returns false does not end the attempt: the scheme still has to pass
            // the allow list below, so a URI its handler declines is refused unless the scheme was
            // allowed as well.
            if (h(uri)) return true;
            break;
        }
    if (std::find(allowed_.begin(), allowed_.end(), *scheme) == allowed_.end()) {
        spdlog::error("open_uri: no handler for '{}:' URIs, not opened", *scheme);
        return false;
    }
    spdlog::info("open_uri: opening a '{}:' URI with the system", *scheme);
    return launcher_ && launcher_(std::string(uri));
}

UriOpener& uri_opener() {
    static UriOpener opener;
    return opener;
}

}  // namespace engine::platform
