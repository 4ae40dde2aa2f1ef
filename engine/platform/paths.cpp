/*
 * Works out the config and data folders afresh on each call: an override is returned as it is,
 * otherwise an absolute XDG variable or else a folder under the home directory is used, with the
 * program name appended. One mutex guards the name and both overrides, and the public functions
 * take it before calling the helpers, which read that state without locking.
 */
#include "engine/platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace engine::platform {
namespace {

std::mutex g_mu;
std::filesystem::path g_config, g_data;
std::string g_app;

std::filesystem::path home() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    // Reached when HOME is unset or empty; the user database is asked next, and the temp folder is
    // the last resort.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return std::filesystem::temp_directory_path();
}

// The caller must already hold g_mu. It is not recursive, so calling app_name() from xdg() would
// deadlock.
std::string app_locked() {
    // glibc's short name of the running executable, for a program that never named itself.
    return g_app.empty() ? std::string(program_invocation_short_name) : g_app;
}

// XDG says a relative value is invalid and must be ignored.
std::filesystem::path xdg(const char* var, const char* fallback) {
    if (const char* v = std::getenv(var); v && *v == '/') return std::filesystem::path(v) / app_locked();
    return home() / fallback / app_locked();
}

}  // namespace

void set_app_name(std::string name) {
    // Checked before anything is assigned, so a refused name leaves the previous one in place.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw std::invalid_argument("program name \"" + name + "\" is not a single folder name");
    std::lock_guard lock(g_mu);
    g_app = std::move(name);
}

std::string app_name() {
    std::lock_guard lock(g_mu);
    return app_locked();
}

std::filesystem::path config_dir() {
    std::lock_guard lock(g_mu);
    return g_config.empty() ? xdg("XDG_CONFIG_HOME", ".config") : g_config;
}

std::filesystem::path data_dir() {
    std::lock_guard lock(g_mu);
    return g_data.empty() ? xdg("XDG_DATA_HOME", ".local/share") : g_data;
}

void set_config_dir(std::filesystem::path dir) {
    std::lock_guard lock(g_mu);
    g_config = std::move(dir);
}

void set_data_dir(std::filesystem::path dir) {
    std::lock_guard lock(g_mu);
    g_data = std::move(dir);
}

}  // namespace engine::platform
