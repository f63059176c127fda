/*
 * Polls a local metrics endpoint from a background thread, opening a new connection for each
 * scrape, and counts the answers with status 200. The thread and its owner share only the atomic
 * counter and the stop token.
 */
#include "metrics_scraper.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace bench {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// One GET /metrics; true when it was answered with 200.
bool scrape(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_in address = loopback(port);
    std::string response;
    // A refused connection, as while the program is still starting, just makes this scrape
    // unanswered; the next one tries again.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        // Without MSG_NOSIGNAL, a peer that has closed the connection would raise SIGPIPE and end
        // the harness.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[8192];
            pollfd wanted{fd, POLLIN, 0};
            // The 2 seconds limit each wait for data, not the whole answer.
            while (::poll(&wanted, 1, 2000) > 0) {
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                response.append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    ::close(fd);
    return response.starts_with("HTTP/1.1 200");
}

}  // namespace

std::uint16_t free_local_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back.
    sockaddr_in address = loopback(0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot bind a port on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

MetricsScraper::MetricsScraper(std::uint16_t port)
    : thread_([this, port](std::stop_token stop) {
          auto next = std::chrono::steady_clock::now();
          while (!stop.stop_requested()) {
              if (scrape(port)) ++answered_;
              // Counted from the previous due time, not from now, so the length of a scrape
              // doesn't stretch the interval.
              next += std::chrono::seconds(1);
              // Sleeps in short slices so that a stop request is noticed within about 20 ms.
              while (!stop.stop_requested() && std::chrono::steady_clock::now() < next)
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
      }) {}

// The jthread member joins as it is destroyed, so this waits for a scrape in progress.
MetricsScraper::~MetricsScraper() { thread_.request_stop(); }

}  // namespace bench
