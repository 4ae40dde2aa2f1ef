#pragma once
// The operator console: static pages from the console assets folder and a JSON API under
// /console/api/ on a listener of its own (never the game port). Operators sign in with a
// password checked against the settings' hashes; a session is an HttpOnly, SameSite=Strict
// cookie that expires and ends at sign-out, and every state-changing call carries the
// session's CSRF token. Actions go through the game areas' own functions in one store
// transaction with their audit row.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "backend/config/settings.hpp"
#include "backend/console/throttle.hpp"
#include "backend/game/registry.hpp"
#include "backend/http/server.hpp"
#include "backend/ops/metrics.hpp"
#include "backend/store/store.hpp"

namespace kivo::server::console {

class ConsoleApi {
public:
    // Throws std::runtime_error when no operator account is configured or an entry is malformed,
    // or the assets folder cannot be read: the console never starts open.
    // standing_changed is told the player after a ban, unban or sign-out (the game API's cache).
    ConsoleApi(const Settings& settings, Store& store, const Content& content, const Metrics& metrics,
               std::function<void(const std::string& user_id)> standing_changed = {});
    ~ConsoleApi();
    http::Response handle(const http::Request& req);

    struct Rules;  // the areas' rules the console acts through

private:
    struct Session {
        std::string operator_name, csrf;
        std::chrono::steady_clock::time_point expires;
    };
    struct Sample {
        std::chrono::steady_clock::time_point at;
        std::map<std::string, std::uint64_t> counts;  // "route\x1fid" -> requests
    };

    http::Response file(std::string_view name) const;
    bool own_name(std::string_view host_port) const;
    http::Response api(const http::Request& req, std::string_view path, const std::map<std::string, std::string>& query);
    http::Response login(const http::Request& req);
    std::optional<Session> session_of(const http::Request& req, std::string* token = nullptr);
    std::string secure_attribute(const http::Request& req) const;
    http::Response status();
    http::Response search(const std::map<std::string, std::string>& query);
    http::Response player(const std::map<std::string, std::string>& query);
    http::Response audit(const std::map<std::string, std::string>& query);
    http::Response action(const Session& who, const http::Request& req);

    const Settings& settings_;
    Store& store_;
    const Metrics& metrics_;
    std::unique_ptr<Rules> rules_;
    std::function<void(const std::string&)> standing_changed_;
    std::map<std::string, std::string> operators_;  // name -> password hash
    std::set<std::string> dev_operators_;           // those whose password is the shipped one
    std::set<std::string> names_;                   // the Host names the console answers to
    std::map<std::string, std::string> files_;      // name -> contents
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::int64_t started_unix_ = 0;

    std::mutex m_;
    std::map<std::string, Session> sessions_;  // by cookie token
    LoginThrottle throttle_;
    std::deque<Sample> samples_;
};

}  // namespace kivo::server::console
