#pragma once
// The server serves through the common HTTP server; its code names it server::http.
#include "common/http/server.hpp"

namespace kivo::server {
namespace http = ::common::http;
}  // namespace kivo::server
