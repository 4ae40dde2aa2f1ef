/*
 * Accepts connections on one thread and serves each on a worker thread of its own, so a delayed
 * reply on one connection does not hold up another. A worker reads a request, records it, asks the
 * handler for a reply and sends it, then loops for the next request on the same socket. The mutex
 * guards the stop flag, the open sockets and the recorded requests. Destruction sets the flag,
 * wakes sleeping and blocked workers, then joins the threads.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 (port picked by the OS) for the client's tests:
// keep-alive, Content-Length bodies, canned replies from a handler, every request recorded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace engine::net::testing {

// One parsed request, as the handler receives it and as the tests inspect it afterwards.
struct SeenRequest {
  std::string method;
  std::string target;  // path plus query, as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int connection = 0;  // which accepted connection carried it

  std::string path() const { return target.substr(0, target.find('?')); }
  std::string query() const {
    auto q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
  }
  // Names match without regard to case and the first match wins. An absent header and one with an
  // empty value both give an empty string.
  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() &&
          std::equal(k.begin(), k.end(), name.begin(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        return v;
    }
    return {};
  }
};

struct CannedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // How long the worker waits before sending; stopping the server cuts it short.
  std::chrono::milliseconds delay{0};
};

// The handler runs on worker threads, possibly several at once, so whatever it captures must
// outlive the server.
class LoopbackServer {
 public:
  using Handler = std::function<CannedReply(const SeenRequest&)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the OS choose; getsockname below reads back the choice, which is why port() is
    // valid once the constructor returns.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0)
      throw std::runtime_error("loopback server cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      // Shutting a socket down makes a worker blocked in recv return. The descriptors listed here
      // are still open, because finish removes and closes them under the same lock.
      for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    wake_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    // The acceptor is joined first because it is what adds to workers_; after that the list can be
    // walked without the lock. The lock must not be held here, since the workers need it in
    // finish.
    acceptor_.join();
    for (auto& t : workers_) t.join();
    ::close(listen_fd_);
  }

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<SeenRequest> requests() const {
    // Returns a copy under the lock because workers may still be appending.
    std::lock_guard lock(mutex_);
    return seen_;
  }
  int connections_accepted() const { return accepted_.load(); }

 private:
  void accept_loop() {
    for (;;) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The 50 ms timeout bounds how long a stop request can go unnoticed when nobody connects.
      if (::poll(&p, 1, 50) < 0) return;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      if (!(p.revents & POLLIN)) continue;
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      // Checked again under the lock that registers the socket: a connection added after the
      // destructor's shutdown pass would leave its worker blocked and the join waiting.
      if (stopping_) {
        ::close(fd);
        return;
      }
      connections_.push_back(fd);
      int number = ++accepted_;
      workers_.emplace_back([this, fd, number] { serve(fd, number); });
    }
  }

  void serve(int fd, int number) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      auto head_end = buffer.find("\r\n\r\n");
      while (head_end == std::string::npos) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return finish(fd);
        buffer.append(chunk, static_cast<size_t>(n));
        head_end = buffer.find("\r\n\r\n");
      }
      SeenRequest rq;
      rq.connection = number;
      std::string head = buffer.substr(0, head_end);
      // Bytes after the blank line stay in the buffer; they belong to the body or to the next
      // request.
      buffer.erase(0, head_end + 4);
      auto line_end = head.find("\r\n");
      std::string first = head.substr(0, line_end);
      auto sp1 = first.find(' ');
      auto sp2 = first.find(' ', sp1 + 1);
      rq.method = first.substr(0, sp1);
      // In "POST /v2/x?k=v HTTP/1.1" the spaces are at 4 and 14, so the target is the 9 characters
      // from 5.
      rq.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
      std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
      std::size_t length = 0;
      while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        pos = end + 2;
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        // A value made only of spaces gives npos here, which erases all of it.
        value.erase(0, value.find_first_not_of(' '));
        rq.headers.emplace_back(line.substr(0, colon), value);
      }
      if (auto cl = rq.header("Content-Length"); !cl.empty()) length = std::stoul(cl);
      while (buffer.size() < length) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return finish(fd);
        buffer.append(chunk, static_cast<size_t>(n));
      }
      rq.body = buffer.substr(0, length);
      buffer.erase(0, length);
      {
        std::lock_guard lock(mutex_);
        // Recorded before the handler and the delay, so a request whose client gives up waiting is
        // still seen by the test.
        seen_.push_back(rq);
      }
      CannedReply reply = handler_(rq);
      if (reply.delay.count() > 0) {
        std::unique_lock lock(mutex_);
        // Returns true when the server is stopping, so a reply delayed by seconds does not hold up
        // destruction.
        bool stop = wake_.wait_for(lock, reply.delay, [this] { return stopping_; });
        lock.unlock();
        if (stop) return finish(fd);
      }
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Canned\r\n" +
                        "Content-Type: " + reply.content_type + "\r\n" +
                        "Content-Length: " + std::to_string(reply.body.size()) + "\r\n" +
                        "X-Canned: yes\r\n\r\n" + reply.body;
      // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
      // SIGPIPE that would end the test process.
      if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) return finish(fd);
    }
  }

  void finish(int fd) {
    std::lock_guard lock(mutex_);
    connections_.erase(std::remove(connections_.begin(), connections_.end(), fd),
                       connections_.end());
    ::close(fd);
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::vector<int> connections_;
  std::vector<SeenRequest> seen_;
  std::atomic<int> accepted_{0};
  bool stopping_ = false;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
};

}  // namespace engine::net::testing
