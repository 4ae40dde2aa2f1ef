#pragma once
// The reply helpers the API's files share (inside backend/api only).
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/http/server.hpp"

namespace kivo::server::wire {

// A JSON string literal of the text (invalid UTF-8 replaced).
std::string quote(std::string_view s);
// Gateway-style error: {"code":N,"message":"..."}.
http::Response gateway_error(int status, int code, std::string_view message);
// A JSON object body; on failure `error` is the 400 reply. An empty body reads as {}.
std::optional<nlohmann::json> object_body(const http::Request& req, http::Response& error, bool empty_is_object = false);

struct Inflated {
    std::optional<std::string> text;  // nullopt: not gzip, or over the limit
    bool too_large = false;
};
// A gzip body inflated, refused past `limit` bytes (a small body may inflate to a huge one).
Inflated gunzip(std::string_view body, std::size_t limit);

}  // namespace kivo::server::wire
