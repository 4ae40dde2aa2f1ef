/*
 * Turns a TOML file and an optional server URL into checked connection settings, then into the one
 * endpoint the client talks to. Values are layered: a key in the file replaces what the settings
 * already hold, an absent key leaves it, and a server URL replaces scheme, host and port together.
 * Range and format checks come after the layering, so they judge the combined result. The
 * production flag decides which host a URL sets and which set of values the endpoint takes.
 */
#include "client/server/settings.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include <toml++/toml.h>

namespace kivo::server {

namespace {

// Leaves out untouched when the key is absent, which is how defaults survive a partial file. A
// present key must have the exact TOML type: port = "7350" or port = 7350.0 throws instead of
// being converted.
template <class T>
void read(const toml::table& t, std::string_view key, T& out, const std::string& where) {
    const toml::node* n = t.get(key);
    if (!n) return;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!n->is_string()) throw std::runtime_error(where + ": \"" + std::string(key) + "\" must be a string");
        out = **n->as_string();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!n->is_boolean()) throw std::runtime_error(where + ": \"" + std::string(key) + "\" must be true or false");
        out = **n->as_boolean();
    } else {
        if (!n->is_integer()) throw std::runtime_error(where + ": \"" + std::string(key) + "\" must be an integer");
        out = static_cast<T>(**n->as_integer());
    }
}

bool is_hex32(const std::string& s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

void ConnectionSettings::load_file(const std::filesystem::path& file) {
    toml::table doc;
    try {
        doc = toml::parse_file(file.string());
    } catch (const toml::parse_error& e) {
        throw std::runtime_error("config " + file.string() + ": " + std::string(e.description()));
    }
    const std::string where = "config " + file.string();
    // as_table() gives null when the table is absent, so each section of the file is optional.
    if (auto* s = doc["server"].as_table()) {
        const std::string w = where + " [server]";
        read(*s, "scheme", scheme, w);
        read(*s, "host", host, w);
        read(*s, "hostProd", hostProd, w);
        read(*s, "isProd", isProd, w);
        read(*s, "port", port, w);
        read(*s, "serverKey", serverKey, w);
        read(*s, "serverKeyProd", serverKeyProd, w);
        read(*s, "httpKey", httpKey, w);
        read(*s, "httpKeyProd", httpKeyProd, w);
        std::string ca;
        read(*s, "caFile", ca, w);
        // A relative path is joined to the settings file's folder, so it doesn't depend on the
        // working directory: "ca.pem" in conf/kivo.toml becomes conf/ca.pem. With no caFile key
        // the earlier value stays.
        if (!ca.empty()) caFile = std::filesystem::path(ca).is_absolute() ? ca : (file.parent_path() / ca).string();
        // Must come after isProd is read, because apply_server_url uses that flag to choose
        // between host and hostProd. Coming last, url also wins over separate scheme, host and
        // port keys in the same table.
        if (auto* u = s->get("url")) {
            if (!u->is_string()) throw std::runtime_error(w + ": \"url\" must be a string");
            apply_server_url(**u->as_string());
        }
    }
    if (auto* s = doc["signin"].as_table()) {
        const std::string w = where + " [signin]";
        read(*s, "origin", signInOrigin, w);
        read(*s, "domain", signInDomain, w);
    }
    if (auto* s = doc["wallet"].as_table()) {
        const std::string w = where + " [wallet]";
        read(*s, "url", walletUrl, w);
        read(*s, "relayProjectId", relayProjectId, w);
        read(*s, "appNamePrefix", appNamePrefix, w);
        read(*s, "appDescription", appDescription, w);
        read(*s, "appUrl", appUrl, w);
        read(*s, "appIcon", appIcon, w);
    }
    // From here on the merged values are checked, so a bad value set before this call is rejected
    // too, even if the file never mentions it.
    if (scheme != "http" && scheme != "https") throw std::runtime_error(where + ": scheme must be http or https");
    if (port <= 0 || port > 65535) throw std::runtime_error(where + ": port must be 1-65535");
    if (!is_hex32(relayProjectId))
        throw std::runtime_error(where + ": relayProjectId must be 32 lowercase hexadecimal characters");
    if (isProd) {
        // Production sends these keys; an empty one would go out as an empty key.
        if (serverKeyProd.empty())
            throw std::runtime_error(where + " [server]: serverKeyProd is missing: a production configuration "
                                             "(isProd = true) needs its 13-character production key");
        bool ascii = std::all_of(serverKeyProd.begin(), serverKeyProd.end(),
                                 [](char c) { return c > ' ' && c < 127; });
        if (serverKeyProd.size() != 13 || !ascii)
            throw std::runtime_error(where + " [server]: serverKeyProd must be 13 ASCII characters in production");
        if (hostProd.empty())
            throw std::runtime_error(where + " [server]: hostProd is missing: a production configuration "
                                             "(isProd = true) needs the production host");
    }
}

void ConnectionSettings::apply_server_url(std::string_view url) {
    auto bad = [&](const char* why) {
        return std::invalid_argument("server URL \"" + std::string(url) + "\": " + why);
    };
    auto sep = url.find("://");
    if (sep == std::string_view::npos) throw bad("expected scheme://host[:port]");
    std::string s(url.substr(0, sep));
    if (s != "http" && s != "https") throw bad("scheme must be http or https");
    std::string_view rest = url.substr(sep + 3);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.find('/') != std::string_view::npos || rest.find('?') != std::string_view::npos)
        throw bad("no path or query allowed");
    std::string_view h = rest;
    int p = s == "https" ? 443 : 80;
    if (auto c = rest.rfind(':'); c != std::string_view::npos && rest.find(']') == std::string_view::npos) {
        h = rest.substr(0, c);
        auto digits = rest.substr(c + 1);
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), p);
        // The whole remainder must be a number, so "host:80x" and "host:" are both refused, as are
        // 0 and 65536.
        if (ec != std::errc() || ptr != digits.data() + digits.size() || p <= 0 || p > 65535)
            throw bad("bad port");
    }
    if (h.empty()) throw bad("no host");
    for (char c : h)
        if (c <= ' ' || c == '@' || c == '#') throw bad("bad host");
    scheme = s;
    port = p;
    // In production only the host has an effect on the endpoint, since resolve_endpoint fixes
    // scheme and port there.
    if (isProd)
        hostProd = std::string(h);
    else
        host = std::string(h);
}

std::string Endpoint::base_url() const { return scheme + "://" + host + ":" + std::to_string(port); }

Endpoint resolve_endpoint(const ConnectionSettings& s) {
    Endpoint e;
    if (s.isProd) {
        e.scheme = "https";
        e.host = s.hostProd;
        e.port = 443;
        e.serverKey = s.serverKeyProd;
        // The HTTP key is the production key unless one of its own is set.
        e.httpKey = s.httpKeyProd.empty() ? s.serverKeyProd : s.httpKeyProd;
    } else {
        // The development server listens on its own port; forcing 443 here would leave it
        // unreachable.
        e.scheme = s.scheme;
        e.host = s.host;
        e.port = s.port;
        e.serverKey = s.serverKey;
        e.httpKey = s.httpKey;
    }
    return e;
}

}  // namespace kivo::server
