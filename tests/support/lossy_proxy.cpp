// kivo-lossy-proxy: a phone's network between a client and kivo-server, on loopback. From a
// seed it delays replies, drops requests before the server sees them, drops replies after the
// server handled the request, and closes connections half-way through a reply.
//
//   kivo-lossy-proxy --upstream 127.0.0.1:PORT [--port 0] [--seed 1] [--delay-ms 100]
//                    [--drop-request 0.03] [--drop-reply 0.03] [--close-mid 0.02]
//                    [--only id,id,...] [--max-connections 512]
// Prints "listening on 127.0.0.1:PORT" once it accepts. Faults hit only RPCs (POST /v2/rpc/ID),
// and with --only only those ids; everything else passes untouched. On SIGTERM or SIGINT it
// prints "proxy: requests=N faulted=F delayed=D dropped_requests=A dropped_replies=B
// closed_mid_reply=C" and exits 0.
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/http_lite.hpp"

namespace {

using kivo::lite::Message;

// Port 0 lets the system choose the listening port, while upstream port 0 means "not given" and is
// refused by parse().
struct Options {
    std::string upstream_host = "127.0.0.1";
    std::uint16_t upstream_port = 0;
    std::uint16_t port = 0;
    std::uint64_t seed = 1;
    int delay_ms = 100;
    // Shares of one random draw, so at most one fault hits a request.
    double drop_request = 0.03, drop_reply = 0.03, close_mid = 0.02;
    std::set<std::string> only;
    int max_connections = 512;
};

enum class Fault { None, DropRequest, DropReply, CloseMid };

// Raised by the connection threads and read by main() at the end. faulted goes up when a fault is
// chosen and the last three when it is carried out, so it can exceed their sum, for instance when
// the upstream cannot be reached.
struct Counters {
    std::atomic<std::uint64_t> requests{0}, faulted{0}, delayed{0}, drop_request{0}, drop_reply{0}, close_mid{0};
};

// Filled in by parse() before the first thread starts and only read after that, so it needs no
// lock.
Options opts;
Counters counters;
std::mutex rng_mutex;
std::mt19937_64 rng;
// Raised by main() before a thread starts and lowered by that thread as it ends.
std::atomic<int> open_connections{0};
std::atomic<bool> stopping{false};
int listen_fd = -1;

struct Decision {
    Fault fault = Fault::None;
    int delay_ms = 0;
};

Decision decide() {
    // All connections draw from one generator. A seed fixes the sequence of draws, but with
    // several connections the timing of the threads settles which request gets which.
    std::lock_guard lock(rng_mutex);
    std::uniform_real_distribution<double> u(0, 1);
    Decision d;
    // One draw is cut into bands. With the default shares, below 0.03 drops the request, below
    // 0.06 the reply, below 0.08 closes half-way, and the rest pass.
    const double r = u(rng);
    if (r < opts.drop_request) d.fault = Fault::DropRequest;
    else if (r < opts.drop_request + opts.drop_reply) d.fault = Fault::DropReply;
    else if (r < opts.drop_request + opts.drop_reply + opts.close_mid) d.fault = Fault::CloseMid;
    // Both ends are included, so a delay of 0 can come up; serve() does not count that as delayed.
    if (opts.delay_ms > 0) d.delay_ms = std::uniform_int_distribution<int>(0, opts.delay_ms)(rng);
    return d;
}

// "POST /v2/rpc/getcardrpc?x HTTP/1.1" -> "getcardrpc"; "" for anything else.
std::string rpc_id(const Message& m) {
    const std::string line = m.start_line();
    const std::string prefix = "POST /v2/rpc/";
    if (line.compare(0, prefix.size(), prefix) != 0) return {};
    const auto end = line.find_first_of("? ", prefix.size());
    return line.substr(prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());
}

// Serves one client on its own thread, one request at a time and in order. It owns the client's
// socket and the upstream one; the loop is left only by its condition or a break, so finish() runs
// after each of them.
void serve(int client) {
    kivo::lite::Reader from_client(client);
    int upstream = -1;
    std::unique_ptr<kivo::lite::Reader> from_upstream;
    auto finish = [&] {
        if (upstream >= 0) ::close(upstream);
        ::close(client);
        --open_connections;
    };
    while (!stopping) {
        auto request = from_client.next();
        if (!request) break;
        const std::string id = rpc_id(*request);
        const bool subject = !id.empty() && (opts.only.empty() || opts.only.count(id));
        ++counters.requests;
        // Requests that are not subject to faults take no draw, so they do not shift the random
        // sequence for the others.
        const Decision d = subject ? decide() : Decision{};
        if (d.fault != Fault::None) ++counters.faulted;
        if (d.fault == Fault::DropRequest) {  // the server never sees it
            ++counters.drop_request;
            break;
        }
        // Connects on the first request that is passed on, then keeps the connection for the later
        // ones, as a keep-alive client would.
        if (upstream < 0) {
            upstream = kivo::lite::connect_to(opts.upstream_host, opts.upstream_port);
            if (upstream < 0) break;
            from_upstream = std::make_unique<kivo::lite::Reader>(upstream);
        }
        if (!kivo::lite::write_all(upstream, request->raw)) break;
        auto reply = from_upstream->next();
        if (!reply) break;
        if (d.fault == Fault::DropReply) {  // handled by the server, lost on the way back
            ++counters.drop_reply;
            break;
        }
        // The server has already done its work here; only the answer is late, and nothing of it
        // has been sent yet.
        if (d.delay_ms > 0) {
            ++counters.delayed;
            std::this_thread::sleep_for(std::chrono::milliseconds(d.delay_ms));
        }
        if (d.fault == Fault::CloseMid) {
            ++counters.close_mid;
            // Half of the raw bytes, rounded down: 301 become 150, while the head still promises
            // the full body. The result is ignored because the connection closes next in either
            // case.
            kivo::lite::write_all(client, std::string_view(reply->raw).substr(0, reply->raw.size() / 2));
            break;
        }
        if (!kivo::lite::write_all(client, reply->raw)) break;
        // The upstream is about to close and is not opened a second time in this loop, so the
        // client's connection ends with it.
        if (reply->header("connection") == "close") break;
    }
    finish();
}

// The flag is set before the shutdown, which makes a blocked accept() in main() return; the loop
// must then find stopping already true.
void on_signal(int) {
    stopping = true;
    if (listen_fd >= 0) ::shutdown(listen_fd, SHUT_RDWR);
}

// Options come in name and value pairs, so a name without a value is refused. std::stoi and its
// kin throw on text that is no number, and main() turns that into the same exit code 64.
bool parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return false;
        const std::string v = argv[++i];
        if (a == "--upstream") {
            // The last colon parts host from port.
            const auto colon = v.rfind(':');
            if (colon == std::string::npos) return false;
            opts.upstream_host = v.substr(0, colon);
            opts.upstream_port = static_cast<std::uint16_t>(std::stoi(v.substr(colon + 1)));
        } else if (a == "--port") opts.port = static_cast<std::uint16_t>(std::stoi(v));
        else if (a == "--seed") opts.seed = std::stoull(v);
        else if (a == "--delay-ms") opts.delay_ms = std::stoi(v);
        else if (a == "--drop-request") opts.drop_request = std::stod(v);
        else if (a == "--drop-reply") opts.drop_reply = std::stod(v);
        else if (a == "--close-mid") opts.close_mid = std::stod(v);
        else if (a == "--max-connections") opts.max_connections = std::stoi(v);
        else if (a == "--only") {
            std::stringstream ss(v);
            // Empty items are skipped, so "a,,b" gives a and b.
            for (std::string id; std::getline(ss, id, ',');)
                if (!id.empty()) opts.only.insert(id);
        } else return false;
    }
    // The three shares must fit into one draw from 0 to 1, or the last bands in decide() would be
    // cut short.
    return opts.upstream_port != 0 && opts.delay_ms >= 0 && opts.drop_request + opts.drop_reply + opts.close_mid <= 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (!parse(argc, argv)) {
            std::fprintf(stderr,
                         "usage: kivo-lossy-proxy --upstream HOST:PORT [--port 0] [--seed N] [--delay-ms MAX]\n"
                         "       [--drop-request P] [--drop-reply P] [--close-mid P] [--only id,...] [--max-connections N]\n");
            return 64;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kivo-lossy-proxy: %s\n", e.what());
        return 64;
    }
    // Seeded after parse() has read the seed and before any thread can draw.
    rng.seed(opts.seed);
    std::signal(SIGPIPE, SIG_IGN);
    // Installed before the socket exists: a signal that comes this early finds listen_fd at -1,
    // skips the shutdown, and the accept loop is never entered.
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Lets a restarted proxy take the same fixed port while old connections are still in
    // TIME_WAIT.
    setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(opts.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only
    if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd, 512) != 0) {
        std::fprintf(stderr, "kivo-lossy-proxy: cannot listen: %s\n", std::strerror(errno));
        return 1;
    }
    socklen_t len = sizeof a;
    // With port 0 the system has picked one; this reads it back so that the line below prints the
    // real number.
    getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::printf("listening on 127.0.0.1:%u\n", ntohs(a.sin_port));
    // Output to a pipe is buffered in blocks, so without this a parent process waiting for the
    // line would not see it.
    std::fflush(stdout);
    while (!stopping) {
        const int client = ::accept(listen_fd, nullptr, nullptr);
        if (client < 0) {
            if (stopping) break;
            // Keeps a lasting failure, such as running out of descriptors, from turning the loop
            // into a busy one.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (open_connections >= opts.max_connections) {  // bounded: one thread per connection
            ::close(client);
            continue;
        }
        int nd = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &nd, sizeof nd);
        // A client silent for 60 s makes next() give up, which ends its thread and frees its
        // place.
        kivo::lite::set_timeout(client, 60);
        // Counted before the thread starts, so the limit check for the next client already
        // includes this one.
        ++open_connections;
        std::thread(serve, client).detach();
    }
    std::printf("proxy: requests=%llu faulted=%llu delayed=%llu dropped_requests=%llu dropped_replies=%llu closed_mid_reply=%llu\n",
                static_cast<unsigned long long>(counters.requests.load()),
                static_cast<unsigned long long>(counters.faulted.load()),
                static_cast<unsigned long long>(counters.delayed.load()),
                static_cast<unsigned long long>(counters.drop_request.load()),
                static_cast<unsigned long long>(counters.drop_reply.load()),
                static_cast<unsigned long long>(counters.close_mid.load()));
    // _Exit does not flush stdio, so the summary would be lost without this.
    std::fflush(stdout);
    ::close(listen_fd);
    // Also skips the destructors of the globals, which threads still running may be using.
    std::_Exit(0);  // detached connection threads end with the process
}
