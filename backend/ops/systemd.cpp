/*
 * Sends the state string as one datagram to the Unix socket named in NOTIFY_SOCKET, on a socket
 * opened and closed within the call, and tells whether all of it went out.
 */
#include "backend/ops/systemd.hpp"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kivo::server {

bool notify_service_manager(const std::string& state) {
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || !*path) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t n = std::strlen(path);
    if (n >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path, n);
    if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';  // the abstract namespace
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The length stops at the name's last byte, since trailing zeros would count in an abstract
    // name: "@abc" gives the offset plus 4.
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n);
    const bool ok = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len) ==
                    static_cast<ssize_t>(state.size());
    ::close(fd);
    return ok;
}

}  // namespace kivo::server
