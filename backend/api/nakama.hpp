#pragma once
// The Nakama HTTP API subset: custom authentication with the wallet proof, session refresh,
// RPC by session or HTTP key, health check; Nakama's status codes and error bodies.
#include <memory>

#include "backend/auth/jwt.hpp"
#include "backend/config/settings.hpp"
#include "backend/game/registry.hpp"
#include "backend/http/server.hpp"
#include "backend/store/store.hpp"

namespace kivo::server {

class NakamaApi {
public:
    NakamaApi(const Settings& settings, Store& store, const Registry& registry, const Content& content);
    http::Response handle(const http::Request& req) const;

private:
    http::Response authenticate_custom(const http::Request& req, const std::map<std::string, std::string>& query) const;
    http::Response refresh(const http::Request& req) const;
    http::Response rpc(const http::Request& req, std::string_view id, const std::map<std::string, std::string>& query,
                       bool has_unwrap) const;

    const Settings& settings_;
    Store& store_;
    const Registry& registry_;
    const Content& content_;
    std::unique_ptr<TokenCache> sessions_;
};

// Percent-decoding ('+' is a space when plus_is_space). nullopt on a broken escape.
std::optional<std::string> url_decode(std::string_view s, bool plus_is_space);
// The gRPC code of a function error → HTTP status.
int http_status_for(int grpc_code);

}  // namespace kivo::server
