// The HTTP side of a program's metrics: /metrics, /healthz and /readyz,
// served from threads of their own.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "metrics/listen_address.hpp"

namespace httplib {
class Server;
}

namespace virelle::metrics {

// The answer of a health check: 200 with "ok" or 503 with the reason.
struct probe_answer {
  bool ok = false;
  std::string reason;  // why not, when !ok
};

class http_endpoint {
 public:
  struct handlers {
    std::function<std::string()> metrics;  // the exposition text
    std::function<probe_answer()> healthy;
    std::function<probe_answer()> ready;
  };

  // How long a connection may take to send a request or read a response, and
  // how many requests are served at the same time: a client that sends
  // slowly or never reads holds one of them at most that long.
  static constexpr int read_write_timeout_seconds = 2;
  static constexpr std::size_t serving_threads = 4;
  // Longest request body taken (none of ours has one).
  static constexpr std::size_t max_request_body = 4096;

  // Binds `address` at once and serves, from threads of its own, GET (and
  // HEAD) /metrics with the exposition, /healthz and /readyz with 200 "ok\n"
  // or 503 "<reason>\n", and 404 for anything else; a handler that throws
  // gives 500. The handlers are called from the serving threads, one request
  // at a time or several at once. Throws std::runtime_error "<where>: cannot
  // listen on <address>: <reason>" when the address cannot be bound (in use,
  // not an address of this machine, a name that does not resolve).
  //
  // The serving threads block SIGPIPE, so that a client that closes early
  // makes a write fail instead of ending the process; the signal disposition
  // of the process is left as it is.
  http_endpoint(const listen_address& address, std::string_view where, handlers serve);
  http_endpoint(const http_endpoint&) = delete;
  http_endpoint& operator=(const http_endpoint&) = delete;
  // Stops listening and joins the serving threads: at most about
  // read_write_timeout_seconds when a client is in the middle of a request.
  ~http_endpoint();

 private:
  handlers serve;
  std::unique_ptr<httplib::Server> server;
  std::atomic<bool> listen_ended{false};
  std::thread listening;
};

}  // namespace virelle::metrics
