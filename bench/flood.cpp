// kivo-flood: what one misbehaving local client does to kivo-server — holds N idle connections
// and floods getnonce (closed loop over keep-alive connections) from one source address — for a
// fixed time, loopback only. Prints one line: idle connections held, flood requests, their rate
// and their answers by status. A normal player's latency meanwhile is measured by
// kivo-server-load (bench/flood_load.sh runs both).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

int connect_from(const char* source, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port in from lets the kernel pick one, so bind fixes only the source address. If
    // either call fails the socket is closed here, and the caller owns a descriptor only when the
    // result is not -1.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // With a silent server recv gives up after 2 seconds, so exchange returns 0 and the flooder
    // gets back to its stop check.
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// One answer's status on a keep-alive connection; 0 when the connection failed.
int exchange(int fd, const std::string& request, std::string& buf) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 0;
    buf.clear();
    std::size_t header_end = std::string::npos, need = 0;
    char chunk[4096];
    for (;;) {
        if (header_end == std::string::npos) {
            header_end = buf.find("\r\n\r\n");
            if (header_end != std::string::npos) {
                const auto cl = buf.find("Content-Length: ");
                // need is the size of the whole answer: a blank line found at offset 80 with a
                // Content-Length of 20 gives 80 + 4 + 20 = 104. The 16 skips the header's name,
                // and a match past the header end is body text and is ignored.
                need = header_end + 4 + (cl != std::string::npos && cl < header_end ? std::strtoul(buf.c_str() + cl + 16, nullptr, 10) : 0);
            }
        }
        if (header_end != std::string::npos && buf.size() >= need) break;
        const auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return 0;
        buf.append(chunk, static_cast<std::size_t>(n));
    }
    // In "HTTP/1.1 200" the status digits begin at offset 9, and the size check makes sure they
    // are there.
    return buf.size() > 12 ? std::atoi(buf.c_str() + 9) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    int idle = 10000, flooders = 8;
    double seconds = 10;
    std::string source = "127.0.0.2", http_key = "defaulthttpkey";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--port") port = static_cast<std::uint16_t>(std::stoi(v));
        else if (a == "--idle") idle = std::stoi(v);
        else if (a == "--flooders") flooders = std::stoi(v);
        else if (a == "--seconds") seconds = std::stod(v);
        else if (a == "--source") source = v;
        else if (a == "--http-key") http_key = v;
        else {
            std::fprintf(stderr, "usage: kivo-flood --port N [--idle N] [--flooders N] [--seconds S] [--source 127.x.y.z]\n");
            return 2;
        }
    }
    if (port == 0 || source.rfind("127.", 0) != 0) {
        std::fprintf(stderr, "kivo-flood: needs --port, and a loopback --source\n");
        return 2;
    }
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    // Each held connection takes a descriptor, so the soft limit is raised to the hard one before
    // the batch is opened.
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);

    std::vector<int> held;
    held.reserve(static_cast<std::size_t>(idle));
    for (int i = 0; i < idle; ++i) {
        const int fd = connect_from(source.c_str(), port);
        // The first failure ends the batch, so the printed idle count is what was really held and
        // can be below --idle.
        if (fd < 0) break;
        held.push_back(fd);
    }
    const std::string request = "POST /v2/rpc/getnonce?http_key=" + http_key +
                                "&unwrap= HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
    std::atomic<bool> stop{false};
    std::mutex m;
    std::map<int, long> statuses;
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < flooders; ++t) {
        threads.emplace_back([&] {
            std::map<int, long> mine;
            std::string buf;
            int fd = connect_from(source.c_str(), port);
            while (!stop) {
                const int status = fd < 0 ? 0 : exchange(fd, request, buf);
                ++mine[status];
                if (status == 0) {  // closed on us: a new connection
                    if (fd >= 0) ::close(fd);
                    // The pause keeps a refused connection from spinning; each failed round still
                    // counts once under status 0.
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    fd = connect_from(source.c_str(), port);
                }
            }
            if (fd >= 0) ::close(fd);
            std::lock_guard lock(m);
            for (auto [s, n] : mine) statuses[s] += n;
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    // Taken after the joins, because exchanges still running when stop was set are counted too.
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long total = 0;
    std::string by_status;
    for (auto [s, n] : statuses) {
        total += n;
        by_status += " status" + std::to_string(s) + "=" + std::to_string(n);
    }
    std::printf("flood idle=%zu requests=%ld rps=%.0f%s\n", held.size(), total, total / secs, by_status.c_str());
    for (int fd : held) ::close(fd);
    return 0;
}
