/*
 * Speaks just enough HTTP over loopback TCP sockets to probe a server from a test. Each request
 * opens its own socket, connects, sends everything and, if an answer is wanted, reads until the
 * peer closes or time runs out. `http_get` accepts a response only if the peer closed the
 * connection, `http_raw` returns whatever bytes came, and `http_wait_for_status` repeats
 * `http_get`.
 */
#include "tests/support/http_probe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace virelle::test_support {

namespace {

class Socket {
 public:
  Socket() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd < 0) throw std::runtime_error("socket() failed");
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { ::close(fd); }
  int get() const noexcept { return fd; }

 private:
  int fd;
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool connect_to(const Socket& socket, std::uint16_t port) {
  const sockaddr_in address = loopback(port);
  return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool send_all(const Socket& socket, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that has
    // closed into a failed send, where SIGPIPE would by default kill the test process.
    const ssize_t now = ::send(socket.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (now <= 0) return false;
    sent += static_cast<std::size_t>(now);
  }
  return true;
}

// Reads until the peer closes or the deadline passes; `closed` tells which.
std::string read_until_closed(const Socket& socket, std::chrono::milliseconds timeout, bool& closed) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string read;
  closed = false;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return read;
    pollfd wanted{socket.get(), POLLIN, 0};
    // A timed-out or interrupted poll goes back to the deadline check above, which decides whether
    // to go on.
    if (::poll(&wanted, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
    // A reset connection counts as closed as well, and the bytes read before it are kept.
    if (got <= 0) {
      closed = true;
      return read;
    }
    read.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

std::optional<HttpAnswer> http_get(std::uint16_t port, const std::string& path, std::chrono::milliseconds timeout) {
  const Socket socket;
  if (!connect_to(socket, port)) return std::nullopt;
  // `Connection: close` makes the server's close mark the end of the body, so no length header has
  // to be parsed.
  if (!send_all(socket, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) return std::nullopt;
  bool closed = false;
  const std::string response = read_until_closed(socket, timeout, closed);
  const auto head_end = response.find("\r\n\r\n");
  if (!closed || !response.starts_with("HTTP/1.1 ") || head_end == std::string::npos || response.size() < 12)
    return std::nullopt;
  HttpAnswer answer;
  // The prefix fills positions 0 to 8, so the code stands at 9 to 11, which the minimum size of 12
  // covers: `HTTP/1.1 503 ...` gives 503.
  answer.status = std::stoi(response.substr(9, 3));
  answer.body = response.substr(head_end + 4);
  return answer;
}

std::string http_raw(std::uint16_t port, const std::string& bytes, bool read_answer, std::chrono::milliseconds timeout) {
  const Socket socket;
  if (!connect_to(socket, port)) return {};
  if (!send_all(socket, bytes) || !read_answer) return {};
  bool closed = false;
  return read_until_closed(socket, timeout, closed);
}

std::optional<HttpAnswer> http_wait_for_status(std::uint16_t port, const std::string& path, int status,
                                               std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // The limit is checked between attempts, so the last one may finish after it.
    const auto answer = http_get(port, path, std::chrono::seconds(2));
    if (answer && answer->status == status) return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::uint16_t free_local_port() {
  const Socket socket;
  // Port 0 lets the kernel choose, and getsockname below reads the choice back. The port is
  // released when `socket` is destroyed on return, so the caller should bind it soon.
  sockaddr_in address = loopback(0);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot bind a port on 127.0.0.1");
  socklen_t length = sizeof address;
  ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

}  // namespace virelle::test_support
