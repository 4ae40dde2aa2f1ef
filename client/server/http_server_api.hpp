#pragma once
// The real server client: the Nakama HTTP API subset over engine/net's HttpClient.
#include <memory>

#include "client/server/server_api.hpp"
#include "client/server/settings.hpp"

namespace engine::net {
class HttpClient;
}

namespace kivo::server {

// `http` must outlive the client; the frame loop polls it.
std::shared_ptr<ServerApi> make_http_server_api(const Endpoint& endpoint, engine::net::HttpClient& http);

}  // namespace kivo::server
