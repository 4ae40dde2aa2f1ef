#pragma once
// The RPC registry: every game area adds its functions, tables and content checks here.
// See backend/README.md for how to add an area.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "backend/config/settings.hpp"
#include "backend/store/store.hpp"

namespace kivo::server {

// Server content: every *.json file under the content folder, parsed once at start.
class Content {
public:
    // Throws std::runtime_error naming the file on a read or parse failure.
    static std::shared_ptr<Content> load(const std::filesystem::path& dir);
    static std::shared_ptr<Content> empty();
    ~Content();

    // By path relative to the content folder without ".json", e.g. "nfts" or "shop/foods".
    const nlohmann::json* find(std::string_view name) const;
    // Throws std::runtime_error when the file is missing.
    const nlohmann::json& get(std::string_view name) const;
    const std::filesystem::path& dir() const { return dir_; }

private:
    Content() = default;
    std::filesystem::path dir_;
    std::map<std::string, std::unique_ptr<nlohmann::json>, std::less<>> files_;
};

// Thrown by an RPC function: a gRPC code (3 invalid argument, 5 not found, 9 failed
// precondition, ...) and a message for the player's client. The transaction is rolled back.
struct RpcError {
    int code;
    std::string message;
};

enum class Auth {
    Session,  // needs a session token; the context carries the player
    HttpKey,  // callable with the HTTP key (or a session) and no player
};

struct RpcContext {
    std::string_view user_id;   // empty for HTTP-key calls
    std::string_view username;  // as in the session token
    Transaction& tx;
    const Content& content;
    const Settings& settings;
    std::chrono::system_clock::time_point now;
    const std::map<std::string, std::string>& vars;   // the session's vars
    const std::map<std::string, std::string>& query;  // other query parameters of the call
    std::string_view peer{};                          // the client's address, for limits per client

    std::int64_t now_unix() const {
        return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    }
};

// payload is the text the client sent (valid UTF-8); the result is the reply payload text,
// normally JSON ("{}", "42", "\"text\"", "null").
using RpcFn = std::function<std::string(RpcContext&, std::string_view payload)>;

struct RpcOptions {
    Auth auth = Auth::Session;
    Access access = Access::Write;  // Read for functions that never change state
};

struct Rpc {
    std::string id;  // as registered; calls match it lower-cased
    RpcFn fn;
    RpcOptions options;
};

class Registry {
public:
    // Throws std::logic_error on a duplicate id (ids compare lower-cased).
    void add_rpc(std::string id, RpcFn fn, RpcOptions options = {});
    // An area's schema steps: steps[0] is version 1 and so on. Append new steps; never edit old ones.
    void add_migrations(std::string area, std::vector<std::string> steps);

    const Rpc* find(std::string_view lower_id) const;
    const std::vector<Migration>& migrations() const { return migrations_; }
    std::vector<std::string> ids() const;

private:
    std::map<std::string, Rpc, std::less<>> rpcs_;
    std::vector<Migration> migrations_;
};

}  // namespace kivo::server
