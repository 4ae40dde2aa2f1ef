/*
 * Serves HTTP/1.1 from several io_contexts, one thread each, and works out the client's address
 * behind proxies. The accept loop runs on the first context and deals connections out in turn. A
 * Session then loops through waiting, reading header and body, calling the handler and writing,
 * until it closes or lingers briefly first. Sessions are kept alive by the shared_ptr in their
 * pending callbacks; the shared Impl holds only weak references, which stopping and idle sweeps
 * use to reach them. Once I/O threads run, stop() only begins the shutdown and wait() joins the
 * threads, so the destructor calls them in that order.
 */
#include "common/http/server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <vector>
#include <optional>
#include <thread>

#include <sys/resource.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <spdlog/spdlog.h>

namespace common::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

class Session;

using Parser = bhttp::request_parser<bhttp::string_body>;

namespace {
// Must be applied to a fresh parser before it is fed bytes. Live connections and parse_request
// both come through here, so they refuse the same sizes. The header limit of 16384 bytes is fixed;
// only the body limit is configurable.
void limit(Parser& p, std::size_t body_limit) {
    p.body_limit(body_limit);
    p.header_limit(16 * 1024);
}

// The fields handlers see, from a parsed message; the reply for a request refused on its headers.
std::optional<Response> request_from(bhttp::request<bhttp::string_body>& msg, Request& req) {
    // Two Host (or Origin) headers may be read differently by us and by whoever checked them.
    if (msg.count(bhttp::field::host) > 1 || msg.count(bhttp::field::origin) > 1)
        return Response{400, "text/plain", "Bad request: more than one Host or Origin header\n", {}};
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    // Looking up an absent field gives an empty string, so handlers cannot tell a missing header
    // from an empty one.
    req.authorization = std::string(msg[bhttp::field::authorization]);
    req.content_type = std::string(msg[bhttp::field::content_type]);
    req.host = std::string(msg[bhttp::field::host]);
    req.origin = std::string(msg[bhttp::field::origin]);
    // Proxies may append a new header line instead of extending the old one. Joining them in order
    // of arrival keeps the nearest proxy's entry rightmost, which client_address relies on.
    for (auto [it, end] = msg.equal_range("X-Forwarded-For"); it != end; ++it)
        req.forwarded_for += (req.forwarded_for.empty() ? "" : ", ") + std::string(it->value());
    req.forwarded_proto = std::string(msg["X-Forwarded-Proto"]);
    req.cookie = std::string(msg[bhttp::field::cookie]);
    req.csrf_token = std::string(msg["X-CSRF-Token"]);
    req.content_encoding = std::string(msg[bhttp::field::content_encoding]);
    req.cors_request_method = std::string(msg[bhttp::field::access_control_request_method]);
    // The body is moved, not copied, so the parser's message has none afterwards. For an oversized
    // request the body stays empty rather than holding a part of it.
    if (!req.body_too_large) req.body = std::move(msg.body());
    return std::nullopt;
}
}  // namespace

namespace {
// Descriptors kept back from connections: the database, its journal, logs, the wallet's files.
std::size_t connection_cap(std::size_t wanted, std::size_t fd_limit) {
    // With a limit of 1024, reserve is 128 and ceiling 896; wanted 0 then gives 768, three
    // quarters of the limit. With a limit of 100, reserve is 64 and twice that does not fit, so
    // ceiling falls back to half, 50, which also caps the default of 75.
    const std::size_t reserve = std::max<std::size_t>(64, fd_limit / 8);
    const std::size_t ceiling = fd_limit > reserve * 2 ? fd_limit - reserve : std::max<std::size_t>(1, fd_limit / 2);
    if (wanted == 0) return std::min(ceiling, std::max<std::size_t>(1, fd_limit / 4 * 3));
    if (wanted > ceiling)
        spdlog::warn("http: max_connections {} is more than the open-file limit {} leaves room for; using {}", wanted,
                     fd_limit, ceiling);
    return std::min(wanted, ceiling);
}

// A count of 1 is just the event being logged, so it adds nothing to the message.
std::string times(std::size_t n) { return n > 1 ? " (" + std::to_string(n) + " times since the last report)" : ""; }
}  // namespace

// State shared by the I/O threads. The acceptor, its timer and the signal set belong to the first
// context and are changed there once the threads run; the rest is atomic, under one of the
// mutexes, or set before the threads start.
struct Server::Impl {
    ServerOptions options;
    Handler handler;             // one of these two is set
    AsyncHandler async_handler;
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    // A guard keeps its context's run() from returning while no connection has work there.
    // begin_stop resets them so the threads can end.
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::signal_set> signals;
    std::vector<std::thread> threads;
    // Goes from false to true once and is not set back, so a server that was stopped cannot accept
    // again.
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> next{0};
    std::uint16_t bound_port = 0;

    std::mutex sessions_mutex;
    // Weak entries, so the list does not prolong a connection's life. Each Session erases its own
    // entry in its destructor.
    std::list<std::weak_ptr<Session>> sessions;

    std::mutex done_mutex;
    std::condition_variable done_cv;
    // Threads still inside run(). Changed under done_mutex once they exist; the watchdog waits for
    // it to reach 0.
    int running = 0;
    std::thread watchdog;

    // Counts Session objects rather than sockets: a closed connection still counts until its last
    // callback has let go of it.
    std::atomic<std::size_t> open{0};
    std::size_t cap = 0;
    std::optional<asio::steady_timer> accept_timer;  // on the acceptor's context
    // Used only in the accept callback, which runs on the acceptor's context, so it needs no lock.
    std::chrono::milliseconds accept_backoff{0};
    RepeatedLog accept_errors, cap_reached;
    std::atomic<std::int64_t> last_reap_ms{0};

    // Multiplying avoids fractions: with a cap of 768, 691 open gives 6910 against 6912 and is not
    // near, while 692 gives 6920 and is.
    bool near_cap() const { return open.load(std::memory_order_relaxed) * 10 >= cap * 9; }
    void accept();
    void accept_later(std::chrono::milliseconds delay);
    void reap_idle();
    void begin_stop();
};

// One connection. After construction its members are used only on its own executor, and one thread
// runs that context, so they need neither lock nor strand. Other threads must post to executor()
// to touch it.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(Server::Impl& srv, tcp::socket socket) : srv_(srv), stream_(std::move(socket)) {
        ++srv_.open;
        beast::error_code ec;
        // The address is taken now because a socket that has since disconnected can no longer
        // report it. If the lookup fails, peer_ stays empty.
        const auto ep = stream_.socket().remote_endpoint(ec);
        if (!ec) peer_ = ep.address().to_string();
    }

    // Called under sessions_mutex right after the session joins the list, so a session dropped
    // before it ever starts (its context stopped first) still leaves the list cleanly.
    void registered(std::list<std::weak_ptr<Session>>::iterator self_entry) {
        entry_ = self_entry;
        listed_ = true;
    }
    void start() { wait_for_request(); }
    // Takes sessions_mutex, so the last shared_ptr to a session must not be released by code
    // holding that mutex. The stored list iterator stays valid while other sessions come and go,
    // so no search is needed.
    ~Session() {
        --srv_.open;
        std::lock_guard lock(srv_.sessions_mutex);
        if (listed_) srv_.sessions.erase(entry_);
    }

    // Called on the session's own executor: when the server stops (any idle time), and near the
    // connection cap (idle longer than allowed there).
    void close_if_idle_for(std::chrono::steady_clock::duration at_least) {
        // idle_ is false while a request is being read, handled or answered, so those are left
        // alone. Closing the socket aborts the pending read, whose callback then drops the last
        // reference.
        if (idle_ && std::chrono::steady_clock::now() - idle_since_ >= at_least) {
            beast::error_code ec;
            stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
            stream_.socket().close(ec);
        }
    }
    auto executor() { return stream_.get_executor(); }

private:
    void wait_for_request() {
        // Catches connections that finish an answer, or are only just starting, after begin_stop
        // has made its sweep of idle sessions.
        if (srv_.stopping) return close();
        if (buffer_.size() > 0) return read_request();  // pipelined bytes already here
        idle_ = true;
        idle_since_ = std::chrono::steady_clock::now();
        // The timeout is chosen when the wait begins. A connection that went idle before the
        // server filled up keeps its long timeout, and reap_idle is what closes it early.
        stream_.expires_after(srv_.near_cap() ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                    srv_.options.near_cap_idle)
                                              : std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                    srv_.options.idle_timeout));
        // Reading the first bytes apart from the parser separates the two deadlines: idle_timeout
        // runs until something arrives, request_timeout from then on. The bytes stay in buffer_
        // for the parser.
        stream_.async_read_some(buffer_.prepare(8192), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->idle_ = false;
            if (ec) return self->close();
            self->buffer_.commit(n);
            self->read_request();
        });
    }

    void read_request() {
        // A parser handles one message only, so each request gets a new one. buffer_ is kept,
        // since it may already hold the start of the next request.
        parser_.emplace();
        limit(*parser_, srv_.options.body_limit);
        // Set once for header, interim reply and body together. It is not renewed as data arrives,
        // so a client sending a byte at a time is still cut off.
        stream_.expires_after(srv_.options.request_timeout);
        bhttp::async_read_header(stream_, buffer_, *parser_,
                                 [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    void on_header(beast::error_code ec) {
        // Failures of the header step go to on_read too, so one place decides between a silent
        // close, a 400 and an oversized body.
        if (ec) return on_read(ec);
        // A request without a body is complete after its header, so there is nothing more to read.
        if (parser_->is_done()) return on_read(ec);
        auto read_body = [self = shared_from_this()] {
            bhttp::async_read(self->stream_, self->buffer_, *self->parser_,
                              [self](beast::error_code ec, std::size_t) { self->on_read(ec); });
        };
        // curl and others wait for this before sending a larger body.
        if (beast::iequals(parser_->get()[bhttp::field::expect], "100-continue")) {
            // Static because async_write keeps only a pointer to the bytes, which must last until
            // the write completes.
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(stream_, asio::buffer(kContinue), [self = shared_from_this(), read_body](beast::error_code ec, std::size_t) {
                if (ec) return self->close();
                read_body();
            });
            return;
        }
        read_body();
    }

    // Sorts the result of a read. Disconnects and timeouts close silently, and unparsable input
    // gets a 400. A body over the limit still reaches the handler, with body_too_large set, so the
    // handler chooses the answer.
    void on_read(beast::error_code ec) {
        Request req;
        bool keep_alive = false;
        if (ec == bhttp::error::body_limit) {
            req.body_too_large = true;
        } else if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
                   ec == asio::error::operation_aborted || ec == asio::error::connection_reset) {
            return close();
        } else if (ec) {
            // Not HTTP we can read: say so plainly and hang up.
            Response bad{400, "text/plain", "Bad request: " + ec.message() + "\n", {}};
            return write(std::move(bad), false, 11);
        }
        auto& msg = parser_->get();
        if (auto refused = request_from(msg, req)) return write(std::move(*refused), false, 11);
        req.peer = peer_;
        // After an oversized body keep_alive stays false: the unread rest is still in the stream
        // and would be parsed as the next request.
        if (!req.body_too_large) keep_alive = msg.keep_alive();
        const unsigned version = msg.version();
        if (srv_.async_handler) return call_async(req, keep_alive, version);
        Response res;
        try {
            // Runs on the I/O thread, so other connections on the same context wait until it
            // returns.
            res = srv_.handler(req);
        } catch (const std::exception& e) {
            spdlog::error("http: handler failed: {}", e.what());
            res = Response{500, "application/json", R"({"code":13,"message":"Internal error"})", {}};
        }
        // stopping is looked at after the handler, so a stop that came meanwhile turns this into
        // the connection's last answer.
        write(std::move(res), keep_alive && !srv_.stopping, version);
    }

    void call_async(const Request& req, bool keep_alive, unsigned version) {
        stream_.expires_never();  // the answer may wait for a person
        auto self = shared_from_this();
        // The I/O thread keeps running (through a graceful stop too) until the answer is written.
        auto work = asio::prefer(executor(), asio::execution::outstanding_work.tracked);
        try {
            // The callback owns the session, so the connection lives as long as some copy of reply
            // does.
            srv_.async_handler(req, [self, keep_alive, version, work](Response r) {
                // reply may be called from any thread; dispatch moves the write to the session's
                // executor, or runs it at once when already there.
                asio::dispatch(work, [self, keep_alive, version, r = std::move(r)]() mutable {
                    self->write(std::move(r), keep_alive && !self->srv_.stopping, version);
                });
            });
        } catch (const std::exception& e) {
            spdlog::error("http: handler failed: {}", e.what());
            write(Response{500, "application/json", R"({"code":13,"message":"Internal error"})", {}}, false, version);
        }
    }

    void write(Response r, bool keep_alive, unsigned version) {
        // The response is a member because async_write refers to it until done. Clearing it
        // removes the headers of the previous answer on this connection.
        res_ = {};
        res_.version(version == 10 ? 10 : 11);
        res_.result(static_cast<bhttp::status>(r.status));
        res_.set(bhttp::field::content_type, r.content_type);
        res_.set(bhttp::field::cache_control, "no-store, no-cache, must-revalidate");
        // Applied after the two defaults, and set replaces, so a handler can give its own
        // Cache-Control.
        for (auto& [k, v] : r.headers) res_.set(k, v);
        res_.body() = std::move(r.body);
        // Needs the version set first, because keep-alive is the default in HTTP/1.1 but must be
        // announced in 1.0.
        res_.keep_alive(keep_alive);
        // Derives Content-Length from the body, so it has to follow the body assignment.
        res_.prepare_payload();
        // A new deadline for the write; after call_async there is none at all until this line.
        stream_.expires_after(srv_.options.request_timeout);
        bhttp::async_write(stream_, res_, [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
            if (ec) return self->close();
            if (!keep_alive) return self->linger_close();
            self->wait_for_request();
        });
    }

    // After the last answer: stop sending, then read and drop what the client still sends (the
    // rest of a refused oversized body) for a moment, so closing with unread bytes does not reset
    // the connection before the client (or a proxy in front of us) has read the answer.
    void linger_close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        if (ec) return close();
        // One limit for the whole drain. The reads in drain() do not renew it, so a client that
        // keeps sending is dropped after two seconds.
        stream_.expires_after(std::chrono::seconds(2));
        drain();
    }
    void drain() {
        stream_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->close();
            self->drain();
        });
    }

    // Errors are ignored because the socket may already be closed. The object itself goes when the
    // last callback holding it returns.
    void close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.socket().close(ec);
    }

    Server::Impl& srv_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<Parser> parser_;
    bhttp::response<bhttp::string_body> res_;
    std::array<char, 4096> discard_;
    bool idle_ = false;
    std::chrono::steady_clock::time_point idle_since_{};
    std::string peer_;
    std::list<std::weak_ptr<Session>>::iterator entry_;
    bool listed_ = false;
};

// Keeps at most one accept pending: its callback, or the timer of accept_later, calls this again.
void Server::Impl::accept() {
    if (stopping) return;
    if (open.load() >= cap) {
        // Clients wait in the listen backlog; idle keep-alive connections make room.
        cap_reached.hit([this](std::size_t n) {
            spdlog::warn("http: {} connections open, the cap; new clients wait{}", cap, times(n));
        });
        reap_idle();
        // No accept is pending at the cap, so nothing would signal a freed place; the timer looks
        // again every 20 ms.
        return accept_later(std::chrono::milliseconds(20));
    }
    if (near_cap()) reap_idle();
    // Connections go round the contexts: with four, to 0, 1, 2, 3, then 0 again. The new socket
    // belongs to ctx, but the callback still runs on the acceptor's context.
    auto& ctx = *contexts[next++ % contexts.size()];
    acceptor->async_accept(ctx, [this](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            if (ec == asio::error::operation_aborted || stopping) return;
            accept_errors.hit([&](std::size_t n) {
                spdlog::warn("http: accept failed: {}{}", ec.message(), times(n));
            });
            // Out of descriptors or memory the connection stays queued: retrying at once would spin.
            accept_backoff = std::clamp(accept_backoff * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
            return accept_later(accept_backoff);
        }
        // Ends a run of failures, during which the waits grow as 10, 20, 40 and so on to 640, then
        // stay at 1000 ms.
        accept_backoff = std::chrono::milliseconds(0);
        if (stopping) return;
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto s = std::make_shared<Session>(*this, std::move(socket));
        {
            std::lock_guard lock(sessions_mutex);
            s->registered(sessions.insert(sessions.end(), s));
        }
        // The session belongs to another context, perhaps on another thread, so its first read
        // must be started there.
        asio::post(s->executor(), [s] { s->start(); });
        accept();
    });
}

void Server::Impl::accept_later(std::chrono::milliseconds delay) {
    accept_timer->expires_after(delay);
    // Cancelling the timer, as begin_stop does, arrives here as an error and ends the accept loop.
    accept_timer->async_wait([this](beast::error_code ec) {
        if (!ec) accept();
    });
}

// Near the cap, keep-alive connections idle longer than near_cap_idle are closed (at most a few
// sweeps a second: each walks every connection).
void Server::Impl::reap_idle() {
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count();
    auto last = last_reap_ms.load();
    // If several callers see an old timestamp, the exchange lets one of them sweep and the others
    // return. 250 ms apart means at most four sweeps a second.
    if (now_ms - last < 250 || !last_reap_ms.compare_exchange_strong(last, now_ms)) return;
    std::vector<std::shared_ptr<Session>> live;
    {
        std::lock_guard lock(sessions_mutex);
        live.reserve(sessions.size());
        for (auto& w : sessions)
            if (auto s = w.lock()) live.push_back(std::move(s));
    }
    const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.near_cap_idle);
    // idle_ and idle_since_ are not atomic, so each session judges itself on its own executor.
    // Places are freed some time after this returns.
    for (auto& s : live) asio::post(s->executor(), [s, limit] { s->close_if_idle_for(limit); });
    live.clear();
}

void Server::Impl::begin_stop() {
    // The exchange lets one caller through, so a signal followed by stop() still starts a single
    // watchdog.
    if (stopping.exchange(true)) return;
    spdlog::info("http: stopping; finishing requests in flight");
    asio::post(acceptor->get_executor(), [this] {
        beast::error_code ec;
        accept_timer->cancel();
        acceptor->close(ec);
        if (signals) signals->cancel(ec);
    });
    // Without its guard a context's run() returns when no work is left: threads with requests in
    // flight go on, the others end.
    for (auto& g : guards) g.reset();
    // Take the sessions out under the lock but post and drop them after it: the last owner of a
    // session may be this thread, and ~Session takes the same lock.
    std::vector<std::shared_ptr<Session>> live;
    {
        std::lock_guard lock(sessions_mutex);
        for (auto& w : sessions)
            if (auto s = w.lock()) live.push_back(std::move(s));
    }
    // The empty argument is a zero duration, so a connection is closed however briefly it has been
    // idle.
    for (auto& s : live) asio::post(s->executor(), [s] { s->close_if_idle_for({}); });
    live.clear();
    // After the grace period, whatever still runs is cut off.
    watchdog = std::thread([this] {
        std::unique_lock lock(done_mutex);
        // Wakes early when the last I/O thread reports, so a quick shutdown does not wait out the
        // grace period.
        if (!done_cv.wait_for(lock, options.shutdown_grace, [this] { return running == 0; })) {
            spdlog::warn("http: grace period over; closing the remaining connections");
            for (auto& c : contexts) c->stop();
        }
    });
}

// Delegates with an empty AsyncHandler; on_read tests that one to decide which kind of handler to
// call.
Server::Server(ServerOptions options, Handler handler) : Server(std::move(options), AsyncHandler()) {
    impl_->handler = std::move(handler);
}

Server::Server(ServerOptions options, AsyncHandler handler) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    // The limit is raised first, so the cap is worked out from the descriptors really available.
    impl_->cap = connection_cap(impl_->options.max_connections, raise_open_file_limit());
    impl_->async_handler = std::move(handler);
    int n = impl_->options.threads > 0 ? impl_->options.threads : static_cast<int>(std::thread::hardware_concurrency());
    if (n <= 0) n = 1;
    for (int i = 0; i < n; ++i) {
        // The hint of 1 says that one thread will run this context, which is how start() uses it.
        impl_->contexts.push_back(std::make_unique<asio::io_context>(1));
        impl_->guards.push_back(asio::make_work_guard(*impl_->contexts.back()));
    }
    try {
        auto addr = asio::ip::make_address(impl_->options.host);
        tcp::endpoint ep(addr, impl_->options.port);
        impl_->acceptor.emplace(*impl_->contexts[0]);
        impl_->acceptor->open(ep.protocol());
        impl_->acceptor->set_option(asio::socket_base::reuse_address(true));
        impl_->acceptor->bind(ep);
        impl_->acceptor->listen(asio::socket_base::max_listen_connections);
        // Read back from the socket because with port 0 the system picks the number during bind.
        impl_->bound_port = impl_->acceptor->local_endpoint().port();
        impl_->accept_timer.emplace(*impl_->contexts[0]);
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot listen on " + impl_->options.host + ":" +
                                 std::to_string(impl_->options.port) + ": " + e.what());
    }
}

Server::~Server() {
    stop();
    wait();
    // Sessions still queued in a context unregister themselves when destroyed: drop them first.
    impl_->guards.clear();
    impl_->acceptor.reset();
    impl_->signals.reset();
    impl_->accept_timer.reset();  // before the context it was made on
    // Destroys queued callbacks and with them the remaining sessions, whose destructors use the
    // session list and its mutex. Left to Impl's own destruction the contexts would go last, after
    // both of those.
    impl_->contexts.clear();
}

std::uint16_t Server::port() const { return impl_->bound_port; }
std::size_t Server::open_connections() const { return impl_->open.load(); }
std::size_t Server::max_connections() const { return impl_->cap; }

std::optional<std::string> parse_ip(std::string_view text) {
    // The longest form is an IPv6 address with an IPv4 tail: six groups with their colons make 30
    // characters, plus 15.
    if (text.empty() || text.size() > 45) return std::nullopt;
    beast::error_code ec;
    auto a = asio::ip::make_address(std::string(text), ec);
    if (ec) return std::nullopt;
    if (a.is_v6()) {
        const auto v6 = a.to_v6();
        if (v6.scope_id() != 0) return std::nullopt;  // a zone index names no client
        if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    }
    // Printing the parsed address gives different spellings of it one text, so callers can compare
    // addresses as strings.
    return a.to_string();
}

// Going through parse_ip makes the IPv4 loopback count in its IPv6-mapped form too.
bool is_loopback_ip(std::string_view text) {
    auto ip = parse_ip(text);
    if (!ip) return false;
    beast::error_code ec;
    return asio::ip::make_address(*ip, ec).is_loopback();
}

std::string address_group(std::string_view ip) {
    beast::error_code ec;
    auto a = asio::ip::make_address(std::string(ip), ec);
    if (ec || !a.is_v6() || a.to_v6().is_v4_mapped()) return std::string(ip);
    auto bytes = a.to_v6().to_bytes();
    // Clears the last 8 of 16 bytes, the half below the /64, so all addresses of one network give
    // the same key.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

// The match is on text, so entries of trusted_proxies must be spelled as parse_ip prints them. The
// value must be exactly "https" in lower case.
bool came_over_tls(const Request& req, const std::vector<std::string>& trusted_proxies) {
    // A client's own header means nothing: only the proxy in front of us can say.
    return req.forwarded_proto == "https" &&
           std::find(trusted_proxies.begin(), trusted_proxies.end(), parse_ip(req.peer).value_or(req.peer)) !=
               trusted_proxies.end();
}

// Walks the header from the right, the end nearest to us. If the peer and P2 are trusted and the
// header is "A, C, P2", P2 is skipped and C returned; A is not looked at.
std::string client_address(const Request& req, const std::vector<std::string>& trusted_proxies) {
    auto trusted = [&](std::string_view a) {
        return std::find(trusted_proxies.begin(), trusted_proxies.end(), a) != trusted_proxies.end();
    };
    const std::string peer = parse_ip(req.peer).value_or(req.peer);
    if (!trusted(peer)) {
        if (!req.forwarded_for.empty()) {
            static RepeatedLog untrusted_log(std::chrono::minutes(10));
            untrusted_log.hit([&](std::size_t n) {
                spdlog::info("X-Forwarded-For from {}, which is not in trusted_proxies, is ignored ({} requests); "
                             "behind a load balancer, name it in trusted_proxies",
                             peer, n);
            });
        }
        return peer;
    }
    std::string_view rest = req.forwarded_for;
    while (!rest.empty()) {
        const auto comma = rest.rfind(',');
        std::string_view entry = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
        while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
        auto ip = parse_ip(entry);
        if (!ip) return peer;  // not an address: keep the proxy's
        if (!trusted(*ip)) return *ip;
    }
    // Reached when the header is empty or names only trusted proxies; the connection's own address
    // is then the best known.
    return peer;
}

ParsedRequest parse_request(std::string_view bytes, std::size_t body_limit) {
    ParsedRequest out;
    Parser p;
    limit(p, body_limit);
    // Without eager mode the parser stops after the header; with it, put goes on into the body.
    p.eager(true);
    beast::error_code ec;
    while (!bytes.empty() && !p.is_done()) {
        const std::size_t used = p.put(asio::buffer(bytes.data(), bytes.size()), ec);
        // need_more only means that the bytes ran out, so it is cleared and not taken for a
        // malformed request.
        if (ec == bhttp::error::need_more) ec = {};
        if (ec || used == 0) break;
        bytes.remove_prefix(used);
    }
    if (!ec && !p.is_done()) {
        p.put_eof(ec);
        if (!ec && !p.is_done()) return out;  // incomplete
    }
    Request req;
    if (ec == bhttp::error::body_limit) {
        req.body_too_large = true;
    } else if (ec) {
        out.refusal = Response{400, "text/plain", "Bad request: " + ec.message() + "\n", {}};
        return out;
    }
    if (auto refused = request_from(p.get(), req)) out.refusal = std::move(refused);
    else out.request = std::move(req);
    return out;
}

std::size_t raise_open_file_limit() {
    // A static initialiser runs once even when threads race here; later calls return the stored
    // value.
    static const std::size_t soft = [] {
        rlimit rl{};
        if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return std::size_t{1024};
        if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < rl.rlim_max) {
            rlimit want = rl;
            // An unlimited hard limit is replaced by 1048576, so the result stays a usable number.
            // With soft 1024 and hard 4096 the soft limit becomes 4096; if raising fails, 1024 is
            // kept and returned.
            want.rlim_cur = rl.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : rl.rlim_max;
            if (::setrlimit(RLIMIT_NOFILE, &want) == 0) rl = want;
            else spdlog::warn("http: could not raise the open-file limit from {} to {}", rl.rlim_cur, want.rlim_cur);
        }
        return rl.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(rl.rlim_cur);
    }();
    return soft;
}

// The first hit is logged at once. With an interval of 10 seconds and hits at 0, 3, 8 and 12
// seconds, it logs 1 at 0 and 3 at 12; a count is reported only when a later hit comes.
void RepeatedLog::hit(const std::function<void(std::size_t)>& log) {
    std::size_t count = 0;
    {
        std::lock_guard lock(m_);
        ++pending_;
        const auto now = std::chrono::steady_clock::now();
        if (logged_ && now - last_ < interval_) return;
        logged_ = true;
        last_ = now;
        count = pending_;
        pending_ = 0;
    }
    // Called after the lock is released, so slow logging does not hold up other threads that are
    // only counting.
    log(count);
}
const std::string& Server::host() const { return impl_->options.host; }

void Server::stop_on_signals() {
    impl_->signals.emplace(*impl_->contexts[0], SIGINT, SIGTERM);
    // Waits for one signal only. The callback runs on an I/O thread, where stop() is fine because
    // it does not join; begin_stop cancelling the wait shows up as an error.
    impl_->signals->async_wait([this](beast::error_code ec, int sig) {
        if (ec) return;
        spdlog::info("http: signal {} received", sig);
        stop();
    });
}

void Server::start() {
    // The first accept is set up before any I/O thread exists, so it cannot race with its own
    // callback.
    impl_->accept();
    // Set in full before the first thread starts, since a thread may end and count down while
    // others are still being created.
    impl_->running = static_cast<int>(impl_->contexts.size());
    for (auto& ctx : impl_->contexts) {
        impl_->threads.emplace_back([this, c = ctx.get()] {
            c->run();
            std::lock_guard lock(impl_->done_mutex);
            --impl_->running;
            impl_->done_cv.notify_all();
        });
    }
}

void Server::stop() {
    // A server that was not started has no threads to wind down, so dropping the guards is enough.
    if (!impl_->threads.empty()) impl_->begin_stop();
    else impl_->guards.clear();
}

// Work posted before start() stays queued until the first thread runs.
void Server::post(std::function<void()> fn) { asio::post(*impl_->contexts[0], std::move(fn)); }

void Server::wait() {
    // Must not be called from an I/O thread, which would be joining itself. The joinable checks
    // let the destructor wait again after the owner already has.
    for (auto& t : impl_->threads)
        if (t.joinable()) t.join();
    // Joined last: with all I/O threads ended, running is 0 and the watchdog returns without
    // delay.
    if (impl_->watchdog.joinable()) impl_->watchdog.join();
}

}  // namespace common::http
