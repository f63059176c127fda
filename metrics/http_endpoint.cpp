#include "metrics/http_endpoint.hpp"

#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <httplib.h>

#include "metrics/exposition.hpp"

namespace virelle::metrics {

namespace {

// Blocks SIGPIPE in the calling thread while it lives, so that threads
// started meanwhile inherit the block; restores the mask at the end.
class sigpipe_blocked {
 public:
  sigpipe_blocked() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    if (const int error = pthread_sigmask(SIG_BLOCK, &pipe, &previous); error != 0)
      throw std::system_error(error, std::generic_category(), "blocking SIGPIPE for the metrics threads");
  }
  sigpipe_blocked(const sigpipe_blocked&) = delete;
  sigpipe_blocked& operator=(const sigpipe_blocked&) = delete;
  ~sigpipe_blocked() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }

 private:
  sigset_t previous{};
};

void answer_probe(httplib::Response& response, const probe_answer& answer) {
  response.status = answer.ok ? 200 : 503;
  response.set_content(answer.ok ? std::string("ok\n") : answer.reason + "\n", "text/plain; charset=utf-8");
}

}  // namespace

http_endpoint::http_endpoint(const listen_address& address, std::string_view where, handlers serve_)
    : serve(std::move(serve_)), server(std::make_unique<httplib::Server>()) {
  // The library's default also sets SO_REUSEPORT, with which a second
  // program of the same user could bind the same port and take half of the
  // scrapes: an address in use must be refused.
  server->set_socket_options([](int socket) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server->set_read_timeout(read_write_timeout_seconds, 0);
  server->set_write_timeout(read_write_timeout_seconds, 0);
  server->set_payload_max_length(max_request_body);
  server->new_task_queue = [] { return new httplib::ThreadPool(serving_threads); };  // owned by the server
  server->Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(serve.metrics(), exposition_content_type);
  });
  server->Get("/healthz", [this](const httplib::Request&, httplib::Response& response) {
    answer_probe(response, serve.healthy());
  });
  server->Get("/readyz", [this](const httplib::Request&, httplib::Response& response) {
    answer_probe(response, serve.ready());
  });
  server->set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
    response.status = 500;
    response.set_content("internal error\n", "text/plain; charset=utf-8");
  });

  errno = 0;
  if (!server->bind_to_port(address.host, address.port)) {
    // The library closes the socket after a failed bind; close() leaves errno
    // as bind() set it. Without it, the name did not resolve.
    const int error = errno;
    const std::string reason = error != 0 ? std::strerror(error) : "the host name does not resolve to an address";
    throw std::runtime_error(std::string(where) + ": cannot listen on " + address.text() + ": " + reason);
  }
  {
    const sigpipe_blocked blocked;
    listening = std::thread([this] {
      server->listen_after_bind();
      listen_ended = true;
    });
  }
  // stop() does nothing to a server that has not begun to listen yet: the
  // destructor could then wait for ever.
  while (!server->is_running() && !listen_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

http_endpoint::~http_endpoint() {
  server->stop();
  if (listening.joinable()) listening.join();
}

}  // namespace virelle::metrics
