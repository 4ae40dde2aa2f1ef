/*
 * Carries whole HTTP messages over one socket for a caller that alternates Reader::next() and
 * write_all(). The Reader keeps bytes that arrived beyond the current message, so one Reader must
 * serve a connection for its whole life. A Message holds both the parsed parts and the raw bytes,
 * which lets it be passed on unchanged. Failures come back as -1, false or an empty optional, and
 * closing a connected socket is left to the caller.
 */
#pragma once
// Blocking HTTP/1.1 over loopback sockets, just enough for the lossy proxy and the soak bots:
// read one message (head, then a Content-Length or chunked body), write bytes, connect.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::lite {

struct Message {
    std::string head;  // start line and headers, with the blank line
    std::string body;  // de-chunked
    std::string raw;   // the bytes as they came
    std::string start_line() const { return head.substr(0, head.find("\r\n")); }
    // For replies only: in "HTTP/1.1 200 OK" the code starts at offset 9 and atoi stops at the
    // space after it. Too short a head gives 0.
    int status() const { return head.size() > 12 ? std::atoi(head.c_str() + 9) : 0; }
    // Finds the first header of that name, ignoring case, and drops the spaces before its value. A
    // missing header and an empty one both give "".
    std::string header(std::string_view name) const {
        std::string lower(name);
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t pos = head.find("\r\n");
        // pos stands on the line break before the header to read. After the blank line pos + 2
        // equals the head's size, which ends the loop.
        while (pos != std::string::npos && pos + 2 < head.size()) {
            const auto eol = head.find("\r\n", pos + 2);
            if (eol == std::string::npos) break;
            const std::string line = head.substr(pos + 2, eol - pos - 2);
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string key = line.substr(0, colon);
                for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (key == lower) {
                    auto v = line.substr(colon + 1);
                    v.erase(0, v.find_first_not_of(' '));
                    return v;
                }
            }
            pos = eol;
        }
        return {};
    }
};

// After the time-out recv and send fail, so callers see a stalled peer as a closed one.
inline void set_timeout(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

inline int connect_to(const std::string& host, std::uint16_t port, int timeout_s = 30) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // inet_pton takes a dotted IPv4 address only; a host name such as "localhost" gives -1.
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    // Small messages go out at once instead of waiting to be joined with later ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    set_timeout(fd, timeout_s);
    return fd;
}

inline bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return, where SIGPIPE would end the process.
        const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads from `fd` into `buf` (kept between messages of one connection) until one whole message
// is there; nothing on a closed connection, a time-out or a malformed message.
class Reader {
public:
    explicit Reader(int fd) : fd_(fd) {}
    std::optional<Message> next() {
        std::size_t end;
        while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
            if (buf_.size() > 64 * 1024 || !fill()) return std::nullopt;
        }
        Message m;
        m.head = buf_.substr(0, end + 4);
        // at is the offset of the first byte not yet used; it ends up just past the message.
        std::size_t at = end + 4;
        std::string te = m.header("transfer-encoding");
        for (auto& c : te) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (te.find("chunked") != std::string::npos) {
            for (;;) {
                std::size_t eol;
                while ((eol = buf_.find("\r\n", at)) == std::string::npos)
                    if (!fill()) return std::nullopt;
                // The size is hexadecimal and strtoul stops at any extension: "1a;x" gives 26.
                const std::size_t size = std::strtoul(buf_.substr(at, eol - at).c_str(), nullptr, 16);
                at = eol + 2;
                while (buf_.size() < at + size + 2)
                    if (!fill()) return std::nullopt;
                m.body += buf_.substr(at, size);
                // Skips the data and its line break: for "5\r\nhello\r\n" five bytes are copied
                // and at moves by 7.
                at += size + 2;
                if (size == 0) break;
            }
        } else {
            const std::string cl = m.header("content-length");
            // Without a length the body is taken as empty.
            const std::size_t length = cl.empty() ? 0 : std::strtoul(cl.c_str(), nullptr, 10);
            if (length > 16 * 1024 * 1024) return std::nullopt;
            while (buf_.size() < at + length)
                if (!fill()) return std::nullopt;
            m.body = buf_.substr(at, length);
            at += length;
        }
        // raw keeps the chunk sizes that body leaves out. The erase leaves the start of the next
        // message in the buffer.
        m.raw = buf_.substr(0, at);
        buf_.erase(0, at);
        return m;
    }

private:
    bool fill() {
        char chunk[16384];
        const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
        // 0 is a closed connection, a negative value an error or time-out; next() gives up on
        // either.
        if (n <= 0) return false;
        buf_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    int fd_;
    std::string buf_;
};

}  // namespace kivo::lite
