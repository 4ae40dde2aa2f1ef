/*
 * Puts a Wallet behind an HTTP server and supplies the way its requests get approved. A request
 * passes the transport checks in handle and goes to the wallet, which answers through a callback.
 * With terminal approval, questions queue up for a second thread, and each answer is posted back
 * to the server's thread, so wallet code stays on one thread. serve owns all three objects: the
 * wallet must exist before the server starts, and the terminal thread must end before the server
 * it posts to.
 */
#include "walletd/server.hpp"

#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <spdlog/spdlog.h>
#include <thread>

#include "common/http/server.hpp"
#include "walletd/wallet.hpp"

namespace kivo::walletd {
namespace http = common::http;

namespace {

// Asks on the terminal, one request at a time, on its own thread so the wallet keeps serving meanwhile.
class TerminalApprover {
public:
    // Answers go back through post, onto the thread the wallet runs on.
    explicit TerminalApprover(std::function<void(std::function<void()>)> post)
        : post_(std::move(post)), thread_([this] { loop(); }) {}
    // stop_ is set under the lock so that loop cannot miss it between testing its condition and
    // going to sleep. A question on screen ends as rejected; those still queued are dropped
    // without their done being called.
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
            // pending_ keeps what was read past the newline. If one read brings "y\nn\n", this
            // question gets "y" and the next gets "n" without waiting.
            if (auto nl = pending_.find('\n'); nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            if (eof_) return std::nullopt;
            // The 200 ms timeout lets the loop look at stop_ regularly; a plain blocking read
            // would hold up the join in the destructor until someone pressed Enter.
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
                // End of input is remembered, so this and every later question is rejected at
                // once. A last line without a newline is not taken as an answer.
                eof_ = true;
                continue;
            }
            pending_.append(buf, static_cast<size_t>(n));
        }
    }

    // Requesters choose these texts: keep their control characters from steering the terminal.
    static std::string printable(std::string s) {
        // Newlines stay so that longer texts remain readable; an escape byte (0x1b) becomes '?'.
        // Bytes from 0x80 up pass, which keeps UTF-8 intact.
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
                // The item is moved out and the lock released before the prompt, so ask never
                // waits for the person at the terminal.
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            std::fprintf(stderr, "\nkivo-wallet: %s\n", printable(item.req.title).c_str());
            if (!item.req.text.empty())
                std::fprintf(stderr, "-----\n%s\n-----\n", printable(item.req.text).c_str());
            std::fprintf(stderr, "Approve? [y/N] ");
            std::fflush(stderr);
            auto line = read_line();
            // Exact match only: an empty line, "Yes" or "y " all reject.
            bool ok = line && (*line == "y" || *line == "Y" || *line == "yes");
            if (!line) std::fprintf(stderr, "\n(no answer on the terminal: rejected)\n");
            post_([done = std::move(item.done), ok] { done(ok); });
        }
    }

    std::function<void(std::function<void()>)> post_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Item> queue_;
    bool stop_ = false;
    std::string pending_;
    bool eof_ = false;
    // Declared last because members are initialised in this order: loop starts running at once and
    // uses the mutex, queue and flags above.
    std::thread thread_;
};

// Drops the port before comparing: "localhost:7545" becomes "localhost", and "[::1]:7545" becomes
// "[::1]", whose own colons are why brackets are handled first. An empty host is refused on
// loopback.
bool host_allowed(bool loopback, std::string_view host) {
    if (!loopback) return true;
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

bool is_loopback_host(const std::string& host) { return host.rfind("127.", 0) == 0 || host == "::1"; }

http::Response reply(int status, std::string body) {
    http::Response r{status, "application/json", std::move(body), {{"Server", "kivo-wallet"}}};
    return r;
}

http::Response error_reply(int status, std::string_view message) {
    return reply(status, std::string(R"({"error":")") + std::string(message) + "\"}");
}

// One HTTP request: the transport checks here, the JSON-RPC body to the wallet.
void handle(Wallet& wallet, const ServeOptions& options, bool loopback, const http::Request& req, http::Reply done) {
    if (req.body_too_large) return done(error_reply(413, "request body too large"));
    if (!host_allowed(loopback, req.host)) return done(error_reply(403, "host not allowed"));
    // Programs that send no Origin header skip this test. Otherwise the value must equal a listed
    // one exactly, so an empty list refuses every origin.
    if (!req.origin.empty()) {
        bool ok = false;
        for (auto& o : options.allowed_origins) ok |= o == req.origin;
        if (!ok) {
            spdlog::warn("refused a call from origin {}", req.origin);
            return done(error_reply(403, "origin not allowed"));
        }
    }
    if (req.method == "GET" && req.target == "/healthcheck") return done(reply(200, "{}"));
    if (req.target != "/" && req.target != "/rpc") return done(error_reply(404, "not found; POST JSON-RPC to /"));
    if (req.method != "POST") return done(error_reply(405, "use POST with a JSON-RPC 2.0 body"));
    // 16 is the length of "application/json", so a suffix such as "; charset=utf-8" is still
    // accepted.
    if (std::string_view(req.content_type).substr(0, 16) != "application/json")
        return done(error_reply(415, "Content-Type must be application/json"));
    wallet.handle(req.body, [done = std::move(done)](std::string body) {
        if (body.empty()) return done(reply(204, ""));
        done(reply(200, std::move(body)));
    });
}

}  // namespace

int serve(const ServeOptions& options, engine::eth::PrivateKey key) {
    http::ServerOptions so;
    so.host = options.host;
    so.port = options.port;
    so.threads = 1;  // the wallet is single-threaded
    so.body_limit = options.body_limit;
    so.idle_timeout = std::chrono::seconds(30);
    so.request_timeout = std::chrono::seconds(30);
    so.shutdown_grace = std::chrono::seconds(2);
    const bool loopback = is_loopback_host(options.host);

    // Declared before the server and terminal so that an exception unwinds in the same order as
    // the explicit shutdown below: terminal, server, wallet.
    std::unique_ptr<Wallet> wallet;
    std::unique_ptr<http::Server> server;
    try {
        // The handler holds wallet by reference while it is still null, so the Wallet has to be
        // created before server->start().
        server = std::make_unique<http::Server>(so, [&](const http::Request& req, http::Reply done) {
            handle(*wallet, options, loopback, req, std::move(done));
        });
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        throw std::runtime_error(what + (what.find("in use") != std::string::npos
                                             ? " (another kivo-wallet running? pick --port)"
                                             : ""));
    }
    std::unique_ptr<TerminalApprover> terminal;
    Approver approver;
    if (options.auto_approve) {
        // Here done runs before the approver returns, while the terminal calls it later; the
        // wallet has to cope with both.
        approver = [](const ApprovalRequest& r, ApprovalDone done) {
            spdlog::info("auto-approved: {}", r.title);
            done(true);
        };
    } else {
        terminal = std::make_unique<TerminalApprover>([s = server.get()](std::function<void()> fn) { s->post(std::move(fn)); });
        approver = [t = terminal.get()](const ApprovalRequest& r, ApprovalDone done) { t->ask(r, std::move(done)); };
    }
    wallet = std::make_unique<Wallet>(std::move(key), approver);

    if (!loopback)
        spdlog::warn("listening on {} which is not loopback: anyone who reaches it can ask for signatures",
                     options.host);
    server->stop_on_signals();
    server->start();
    std::string host = options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
    std::printf("kivo-wallet listening on http://%s:%u for %s\n", host.c_str(), server->port(), wallet->address().c_str());
    // Output to a pipe is block-buffered, so without the flush a parent process would not see the
    // address while wait() blocks.
    std::fflush(stdout);
    spdlog::info("serving {} on {}:{} ({})", wallet->address(), host, server->port(),
                 options.auto_approve ? "auto-approve" : "approval on the terminal");
    server->wait();
    // The terminal thread goes first (it posts to the server), then the server, then the wallet.
    terminal.reset();
    server.reset();
    return 0;
}

}  // namespace kivo::walletd
