#pragma once
// Asynchronous HTTP/1.1 server (Boost.Beast underneath): keep-alive, a body size limit, idle and
// request timeouts, an I/O thread per core, graceful stop. Handlers run on the I/O threads.
// The game server and the development wallet both serve through it, so Beast is compiled in
// this one place.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

namespace common::http {

struct Request {
    std::string method;  // "GET", "POST", ...
    std::string target;  // path and query as sent
    std::string authorization;
    std::string content_type;
    std::string body;
    bool body_too_large = false;  // the body was over the limit and was not read; body is empty
    std::string host;    // the Host header
    std::string origin;  // the Origin header (browsers send it)
    std::string peer;    // the connection's address (no port)
    std::string forwarded_for;  // X-Forwarded-For, repeated headers joined with ", "
    std::string forwarded_proto;  // X-Forwarded-Proto ("https" from a TLS-terminating proxy)
    std::string cookie;      // the Cookie header (the operator console's session)
    std::string csrf_token;  // the X-CSRF-Token header
    std::string content_encoding;       // Content-Encoding ("gzip" bodies are inflated by the API)
    std::string cors_request_method;    // Access-Control-Request-Method (a browser's preflight)
};

// The client's address for limits per client: the connection's, or, when the connection itself
// comes from one of `trusted_proxies` (a load balancer), the rightmost X-Forwarded-For entry that
// is not a trusted proxy. Entries a client wrote itself sit further left and are never used; an
// entry that is not an IP address ends the walk at the proxy's own address.
std::string client_address(const Request& req, const std::vector<std::string>& trusted_proxies);

// The canonical text of an IP address (an IPv4-mapped IPv6 address as its IPv4 form), or nullopt
// when `text` is not a bare IPv4 or IPv6 address.
std::optional<std::string> parse_ip(std::string_view text);
bool is_loopback_ip(std::string_view text);
// What a limit per client counts: an IPv4 address as it is, an IPv6 one by its /64
// ("2001:db8:1:2::/64"), since one subscriber holds a whole /64. Other text is returned as it is.
std::string address_group(std::string_view ip);

// True when a trusted proxy says the client's connection to it was TLS (X-Forwarded-Proto: https).
bool came_over_tls(const Request& req, const std::vector<std::string>& trusted_proxies);

struct Response {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

using Handler = std::function<Response(const Request&)>;
// For answers that come later (a person approving): call reply exactly once, from any thread.
// While the answer is outstanding the connection has no timeout.
using Reply = std::function<void(Response)>;
using AsyncHandler = std::function<void(const Request&, Reply reply)>;

struct ServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0 picks a free port
    int threads = 0;         // 0 = one per core
    std::size_t body_limit = 262144;
    std::chrono::seconds idle_timeout{60};
    std::chrono::seconds request_timeout{15};
    std::chrono::seconds shutdown_grace{10};
    // Open connections at most; 0 = three quarters of the descriptor limit. Always kept below the
    // limit so the process has descriptors left for its database and logs. At the cap the server
    // stops accepting (clients wait in the backlog) and closes idle keep-alive connections early.
    std::size_t max_connections = 0;
    std::chrono::milliseconds near_cap_idle{1000};  // idle time allowed once 90% of the cap is open
};

// One request parsed from bytes the way a connection reads it (same limits and header checks):
// the request, or the 400 reply a connection sends; neither when the bytes end mid-request.
// For tests and fuzzing.
struct ParsedRequest {
    std::optional<Request> request;
    std::optional<Response> refusal;
};
ParsedRequest parse_request(std::string_view bytes, std::size_t body_limit = 262144);

// Raises the soft open-file limit to the hard one (once per process); returns the soft limit.
std::size_t raise_open_file_limit();

// A message that may repeat fast (accept failing, a flood) is logged once per interval with the
// number of times it happened since. Thread-safe.
class RepeatedLog {
public:
    explicit RepeatedLog(std::chrono::milliseconds interval = std::chrono::seconds(10)) : interval_(interval) {}
    // Calls log(n) with the count when the message is due, else only counts it.
    void hit(const std::function<void(std::size_t count)>& log);

private:
    std::chrono::milliseconds interval_;
    std::mutex m_;
    std::chrono::steady_clock::time_point last_{};
    std::size_t pending_ = 0;
    bool logged_ = false;
};

class Server {
public:
    // Binds and listens at once; throws std::runtime_error when the address cannot be used.
    Server(ServerOptions options, Handler handler);
    Server(ServerOptions options, AsyncHandler handler);
    ~Server();  // stops and joins

    std::uint16_t port() const;
    const std::string& host() const;

    void start();  // starts the I/O threads
    // Graceful: stop accepting, close idle connections, let requests in flight finish (up to the
    // grace period), then return from wait().
    void stop();
    void stop_on_signals();  // SIGINT/SIGTERM call stop(); call before start()
    void wait();             // until every I/O thread has ended
    std::size_t open_connections() const;
    std::size_t max_connections() const;  // the cap in force
    // Runs fn on the first I/O thread (with threads = 1, the thread every handler runs on).
    void post(std::function<void()> fn);

    struct Impl;  // public so the connection class in the .cpp can name it

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace common::http
