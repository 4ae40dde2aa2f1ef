#pragma once
// Non-blocking HTTP client over one libcurl multi handle. The frame loop calls poll() once
// per frame; completions are delivered from inside poll(), on the caller's thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/async/task.hpp"

namespace engine::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpSettings {
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds total_timeout{15000};
  std::size_t max_response_bytes = 16u << 20;
  std::string user_agent = "kivo";
};

// The certificates this process trusts for https:// (a PEM bundle, in place of the system's):
// how a client trusts a server with its own certificate authority without ever turning
// verification off. Empty (the default): the system's bundle.
void set_trusted_certificates(std::string pem_file);
const std::string& trusted_certificates();

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // http:// or https:// only
  Headers headers;
  std::string body;
  std::optional<std::chrono::milliseconds> timeout;  // replaces the total timeout
};

struct HttpResponse {
  int status = 0;
  Headers headers;  // as received, in order
  std::string body;

  // First header of that name, compared without letter case.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpError : public std::runtime_error {
 public:
  enum class Kind { Timeout, Connect, Transport, TooLarge, Cancelled };
  HttpError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

struct HttpOutcome {
  HttpResponse response;
  std::optional<HttpError> error;  // set when no response came
  bool ok() const { return !error.has_value(); }
};

using HttpCallback = std::function<void(HttpOutcome&&)>;
using RequestId = std::uint64_t;

class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings = {});
  // Requests still in flight complete with a Cancelled error.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts a transfer; the callback runs once, from a later poll(). Throws
  // std::invalid_argument for a malformed request (bad scheme, CR/LF in a header).
  RequestId send(HttpRequest request, HttpCallback on_done);
  // Awaitable form: the response (any status), or HttpError. Destroying the awaiting
  // coroutine cancels the transfer.
  async::Task<HttpResponse> fetch(HttpRequest request);
  // Stops a transfer; its callback is dropped without being called. False if not in flight.
  bool cancel(RequestId id);

  // Drives transfers and delivers finished ones. Never blocks. Returns how many finished.
  std::size_t poll();
  // Waits up to `timeout` for socket activity, then polls. For headless loops and tests.
  std::size_t wait(std::chrono::milliseconds timeout);

  std::size_t in_flight() const;
  const HttpSettings& settings() const;

  // Cancels its transfer when destroyed first; lets a coroutine drop an unwanted reply.
  class Guard {
   public:
    Guard() = default;
    Guard(HttpClient& client, RequestId id);
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&& other) noexcept;
    ~Guard();
    void release() { id_ = 0; }

   private:
    void reset();
    std::weak_ptr<void> impl_;
    RequestId id_ = 0;
  };

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The URL without its query and fragment: safe to log (query strings carry keys).
std::string loggable_url(std::string_view url);

}  // namespace engine::net
