#include "walletd/server.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <spdlog/spdlog.h>
#include <thread>

#include "walletd/wallet.hpp"

namespace kivo::walletd {
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Asks on the terminal, one request at a time, on its own thread so the wallet keeps serving meanwhile.
class TerminalApprover {
public:
    explicit TerminalApprover(net::io_context& io) : io_(io), thread_([this] { loop(); }) {}
    ~TerminalApprover() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

    void ask(const ApprovalRequest& req, ApprovalDone done) {
        {
            std::lock_guard lock(mu_);
            queue_.push_back({req, std::move(done)});
        }
        cv_.notify_all();
    }

private:
    struct Item {
        ApprovalRequest req;
        ApprovalDone done;
    };

    // One line from stdin; nullopt on end of input or when stopping.
    std::optional<std::string> read_line() {
        for (;;) {
            if (auto nl = pending_.find('\n'); nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            if (eof_) return std::nullopt;
            pollfd p{0, POLLIN, 0};
            int r = poll(&p, 1, 200);
            {
                std::lock_guard lock(mu_);
                if (stop_) return std::nullopt;
            }
            if (r <= 0) continue;
            char buf[256];
            ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0) {
                eof_ = true;
                continue;
            }
            pending_.append(buf, static_cast<size_t>(n));
        }
    }

    // Requesters choose these texts: keep their control characters from steering the terminal.
    static std::string printable(std::string s) {
        for (char& c : s)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) c = '?';
        return s;
    }

    void loop() {
        for (;;) {
            Item item;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
                if (stop_) return;
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            std::fprintf(stderr, "\nkivo-wallet: %s\n", printable(item.req.title).c_str());
            if (!item.req.text.empty())
                std::fprintf(stderr, "-----\n%s\n-----\n", printable(item.req.text).c_str());
            std::fprintf(stderr, "Approve? [y/N] ");
            std::fflush(stderr);
            auto line = read_line();
            bool ok = line && (*line == "y" || *line == "Y" || *line == "yes");
            if (!line) std::fprintf(stderr, "\n(no answer on the terminal: rejected)\n");
            net::post(io_, [done = std::move(item.done), ok] { done(ok); });
        }
    }

    net::io_context& io_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Item> queue_;
    bool stop_ = false;
    std::string pending_;
    bool eof_ = false;
    std::thread thread_;
};

struct Context {
    Wallet* wallet;
    ServeOptions options;
    uint16_t port = 0;
    bool loopback = true;
};

bool host_allowed(const Context& ctx, std::string_view host) {
    if (!ctx.loopback) return true;
    // Only loopback names: a browser page that rebinds its own name to 127.0.0.1 still sends that name.
    std::string_view name = host;
    if (!name.empty() && name.front() == '[') {
        auto end = name.find(']');
        if (end == std::string_view::npos) return false;
        name = name.substr(0, end + 1);
    } else if (auto c = name.find(':'); c != std::string_view::npos) {
        name = name.substr(0, c);
    }
    return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket s, Context& ctx) : stream_(std::move(s)), ctx_(ctx) {}
    void start() { read(); }

private:
    void read() {
        parser_.emplace();
        parser_->body_limit(ctx_.options.body_limit);
        parser_->header_limit(16 * 1024);
        stream_.expires_after(std::chrono::seconds(30));
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::connection_reset ||
            ec == net::error::eof)
            return close();
        if (ec == http::error::body_limit) return reply(http::status::payload_too_large, error_json("request body too large"), false);
        if (ec) {
            spdlog::debug("read failed: {}", ec.message());
            return reply(http::status::bad_request, error_json("malformed HTTP request"), false);
        }
        const auto& req = parser_->get();
        keep_alive_ = req.keep_alive();
        if (!host_allowed(ctx_, req[http::field::host]))
            return reply(http::status::forbidden, error_json("host not allowed"), keep_alive_);
        if (auto origin = req[http::field::origin]; !origin.empty()) {
            bool ok = false;
            for (auto& o : ctx_.options.allowed_origins) ok |= o == origin;
            if (!ok) {
                spdlog::warn("refused a call from origin {}", std::string(origin));
                return reply(http::status::forbidden, error_json("origin not allowed"), keep_alive_);
            }
        }
        std::string_view target = req.target();
        if (req.method() == http::verb::get && target == "/healthcheck")
            return reply(http::status::ok, "{}", keep_alive_);
        if (target != "/" && target != "/rpc") return reply(http::status::not_found, error_json("not found; POST JSON-RPC to /"), keep_alive_);
        if (req.method() != http::verb::post)
            return reply(http::status::method_not_allowed, error_json("use POST with a JSON-RPC 2.0 body"), keep_alive_);
        std::string_view type = req[http::field::content_type];
        if (type.substr(0, 16) != "application/json")
            return reply(http::status::unsupported_media_type, error_json("Content-Type must be application/json"),
                         keep_alive_);
        // The answer may wait for the user; no timeout while the wallet holds the request.
        stream_.expires_never();
        ctx_.wallet->handle(req.body(), [self = shared_from_this()](std::string body) {
            if (body.empty()) return self->reply(http::status::no_content, "", self->keep_alive_);
            self->reply(http::status::ok, std::move(body), self->keep_alive_);
        });
    }

    static std::string error_json(std::string_view message) {
        return std::string(R"({"error":")") + std::string(message) + "\"}";
    }

    void reply(http::status status, std::string body, bool keep) {
        auto res = std::make_shared<http::response<http::string_body>>(status, 11);
        res->set(http::field::server, "kivo-wallet");
        if (status != http::status::no_content) {
            res->set(http::field::content_type, "application/json");
            res->body() = std::move(body);
        }
        res->keep_alive(keep);
        res->prepare_payload();
        stream_.expires_after(std::chrono::seconds(30));
        http::async_write(stream_, *res, [self = shared_from_this(), res, keep](beast::error_code ec, size_t) {
            if (ec || !keep) return self->close();
            self->read();
        });
    }

    void close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    }

    beast::tcp_stream stream_;
    Context& ctx_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keep_alive_ = true;
};

void accept(tcp::acceptor& acceptor, Context& ctx) {
    acceptor.async_accept([&acceptor, &ctx](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) return;
        if (!ec) std::make_shared<Session>(std::move(socket), ctx)->start();
        else spdlog::warn("accept failed: {}", ec.message());
        accept(acceptor, ctx);
    });
}

}  // namespace

int serve(const ServeOptions& options, eth::PrivateKey key) {
    net::io_context io;
    std::unique_ptr<TerminalApprover> terminal;
    Approver approver;
    if (options.auto_approve) {
        approver = [](const ApprovalRequest& r, ApprovalDone done) {
            spdlog::info("auto-approved: {}", r.title);
            done(true);
        };
    } else {
        terminal = std::make_unique<TerminalApprover>(io);
        approver = [t = terminal.get()](const ApprovalRequest& r, ApprovalDone done) { t->ask(r, std::move(done)); };
    }
    Wallet wallet(std::move(key), approver);

    beast::error_code ec;
    auto address = net::ip::make_address(options.host, ec);
    if (ec) throw std::runtime_error("--host " + options.host + " is not an IP address");
    tcp::endpoint ep(address, options.port);
    tcp::acceptor acceptor(io);
    acceptor.open(ep.protocol(), ec);
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        throw std::runtime_error("cannot listen on " + options.host + ":" + std::to_string(options.port) + ": " +
                                 ec.message() +
                                 (ec == net::error::address_in_use ? " (another kivo-wallet running? pick --port)" : ""));

    Context ctx{&wallet, options, acceptor.local_endpoint().port(), address.is_loopback()};
    if (!ctx.loopback)
        spdlog::warn("listening on {} which is not loopback: anyone who reaches it can ask for signatures",
                     options.host);
    accept(acceptor, ctx);

    net::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](beast::error_code, int sig) {
        spdlog::info("signal {}: stopping", sig);
        io.stop();
    });

    std::string host = address.is_v6() ? "[" + options.host + "]" : options.host;
    std::printf("kivo-wallet listening on http://%s:%u for %s\n", host.c_str(), ctx.port, wallet.address().c_str());
    std::fflush(stdout);
    spdlog::info("serving {} on {}:{} ({})", wallet.address(), host, ctx.port,
                 options.auto_approve ? "auto-approve" : "approval on the terminal");
    io.run();
    return 0;
}

}  // namespace kivo::walletd
