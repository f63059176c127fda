// The metrics endpoint over real sockets: its routes, its refusals at start, and clients that send
// garbage, stop half-way, never read, or ask a thousand times in a row.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "metrics/http_endpoint.hpp"
#include "tests/support/http_probe.hpp"

namespace virelle::metrics {
namespace {

using test_support::free_local_port;
using test_support::http_get;
using test_support::http_raw;

// What the endpoint's handlers report, under the test's control. The endpoint answers while the
// test thread waits or goes on, so the counter and the flags are atomic.
struct Served {
  std::atomic<int> scrapes{0};
  std::atomic<bool> healthy{true};
  std::atomic<bool> ready{false};
  std::string body = "# HELP x_total x\n# TYPE x_total counter\nx_total 1\n";

  // The handlers keep a pointer to this object, so it must outlive the endpoint; the tests declare
  // it first and it is therefore destroyed last. The reason is filled in even when the probe is
  // healthy, and the endpoint then has to answer "ok" and leave it out.
  http_endpoint::handlers handlers() {
    return {
        .metrics = [this] { ++scrapes; return body; },
        .healthy = [this] { return probe_answer{healthy.load(), "the loop is stuck"}; },
        .ready = [this] { return probe_answer{ready.load(), "no partition assigned"}; },
    };
  }
};

listen_address loopback(std::uint16_t port) { return {"127.0.0.1", port}; }

TEST(HttpEndpoint, ServesMetricsAndBothProbesAndNothingElse) {
  Served served;
  const std::uint16_t port = free_local_port();
  const http_endpoint endpoint(loopback(port), "SETTING", served.handlers());

  const auto metrics = http_get(port, "/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 200);
  EXPECT_EQ(metrics->body, served.body);
  // Asked again as raw bytes to see the header lines. "Connection: close" has the server end the
  // connection after its answer, so reading to the end does not wait on a kept-alive connection.
  const std::string head = http_raw(port, "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", true);
  EXPECT_NE(head.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos) << head;

  struct Probe {
    const char* path;
    bool healthy, ready;
    int status;
    const char* body;
  };
  // The first row is healthy but not ready and must still give 200 on /healthz: the two probes are
  // independent. The flags change between requests to one running endpoint, so an answer
  // remembered from an earlier request would fail here.
  for (const Probe& probe : std::vector<Probe>{{"/healthz", true, false, 200, "ok\n"},
                                               {"/healthz", false, false, 503, "the loop is stuck\n"},
                                               {"/readyz", true, false, 503, "no partition assigned\n"},
                                               {"/readyz", true, true, 200, "ok\n"}}) {
    served.healthy = probe.healthy;
    served.ready = probe.ready;
    const auto answer = http_get(port, probe.path);
    ASSERT_TRUE(answer) << probe.path;
    EXPECT_EQ(answer->status, probe.status) << probe.path;
    EXPECT_EQ(answer->body, probe.body) << probe.path;
  }
  // Near misses of the real routes: a path must match as a whole, so neither a prefix, nor a
  // trailing slash, nor an extra segment is enough.
  for (const char* path : {"/", "/metric", "/metrics/", "/metricsx", "/healthz/x", "/%2e%2e/etc/passwd"}) {
    const auto answer = http_get(port, path);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, 404) << path;
  }
  // A known path with another method is answered as not found, 404 rather than 405.
  const std::string post = http_raw(port, "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true);
  EXPECT_TRUE(post.starts_with("HTTP/1.1 404")) << post;
}

TEST(HttpEndpoint, RefusesAnAddressInUseOrNotOfThisMachineNamingTheSettingAndTheReason) {
  Served served;
  const std::uint16_t port = free_local_port();
  // Holds the port for the whole test, which is what makes the first case below find it in use.
  const http_endpoint first(loopback(port), "SETTING", served.handlers());
  struct Case {
    listen_address address;
    std::string message;
  };
  const std::vector<Case> cases = {
      {loopback(port), "[report] metrics_address=X: cannot listen on 127.0.0.1:" + std::to_string(port) +
                           ": Address already in use"},
      // TEST-NET-1 (RFC 5737): never an address of this machine.
      {{"192.0.2.1", port}, "[report] metrics_address=X: cannot listen on 192.0.2.1:" + std::to_string(port) +
                                ": Cannot assign requested address"},
  };
  for (const Case& each : cases) {
    try {
      const http_endpoint second(each.address, "[report] metrics_address=X", served.handlers());
      ADD_FAILURE() << "bound " << each.address.text();
    } catch (const std::runtime_error& error) {
      // The whole text is compared: the setting as it was passed in, the address with its port,
      // and the system's own wording of the error.
      EXPECT_EQ(std::string(error.what()), each.message);
    }
  }
  // The first one still serves: the refused ones took nothing from it.
  const auto answer = http_get(port, "/healthz");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST(HttpEndpoint, HostileClientsLeaveItServing) {
  Served served;
  served.body.assign(4 << 20, '#');  // large enough that a write meets a closed connection
  served.body += "\n";
  const std::uint16_t port = free_local_port();
  const http_endpoint endpoint(loopback(port), "SETTING", served.handlers());
  // Bounds the run of scrapes further down: a server that has become slow ends that loop early and
  // fails the count instead of holding up the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);

  // Garbage, half requests, oversized heads and bodies: each answered with an error or dropped; a
  // request the library reads leniently (a GET with a body header) may be served.
  struct Request {
    std::string bytes;
    // True only lifts the ban on a 200 answer; an error or a dropped connection is accepted for
    // those requests as well.
    bool may_be_served;
  };
  const std::string close = "Connection: close\r\n";
  // The first request starts with a NUL byte, so its length of 8 is given; without it the string
  // would end at that byte and be empty.
  const std::vector<Request> garbage = {
      {std::string("\x00\x01\x02\xff\r\n\r\n", 8), false},
      {"GET\r\n\r\n", false},
      {"GET /metrics\r\n\r\n", false},
      {"GET /metrics HTTP/9.9\r\n" + close + "\r\n", true},
      {"BREW /metrics HTTP/1.1\r\n" + close + "\r\n", false},
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n" + close + "Content-Length: -5\r\n\r\n", true},
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n" + close + "Content-Length: 99999999999999999999\r\n\r\n", true},
      {"POST /metrics HTTP/1.1\r\nHost: x\r\n" + close + "Content-Length: 100000\r\n\r\n" + std::string(100000, 'a'),
       false},
      {"GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n" + close + "\r\n", false},
      {"GET /metrics HTTP/1.1\r\n" + close + std::string(20000, 'h') + ": v\r\n\r\n", false},
      {"GET /metrics HTTP/1.1\r\n" + close + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", true},
  };
  for (const Request& request : garbage) {
    const std::string answer = http_raw(port, request.bytes, true, std::chrono::seconds(3));
    if (!request.may_be_served) {
      EXPECT_FALSE(answer.starts_with("HTTP/1.1 200")) << request.bytes.substr(0, 40);
    }
  }
  // Clients that ask for the large exposition and close (reset) without reading it.
  for (int i = 0; i < 20; ++i) {
    // A bare socket, since this client must leave without reading its answer.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    // Without MSG_NOSIGNAL, a connection already closed by the server would raise SIGPIPE and end
    // the test program instead of failing this check.
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // Lingering switched on with a time of 0 makes close() send a reset and drop what is unsent,
    // so the server's writes meet a broken connection rather than an orderly end.
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
  }
  // Slow clients: a head sent in part and never finished, held open past the read timeout.
  std::vector<std::thread> slow;
  // These run beside the scrapes below, which must all be answered while the unfinished requests
  // are held open.
  for (int i = 0; i < 3; ++i)
    slow.emplace_back([port] { http_raw(port, "GET /metr", true, std::chrono::seconds(4)); });
  // A thousand scrapes in a row.
  served.body = "# HELP x_total x\n# TYPE x_total counter\nx_total 1\n";
  // The garbage and the reset clients have already caused scrapes, so only the growth from here on
  // is compared.
  const int before = served.scrapes.load();
  int answered = 0;
  for (int i = 0; i < 1000 && std::chrono::steady_clock::now() < deadline; ++i) {
    const auto answer = http_get(port, "/metrics");
    if (answer && answer->status == 200) ++answered;
  }
  // Joined before the assertion further down that can leave the test: destroying a thread that is
  // still joinable ends the whole program.
  for (auto& thread : slow) thread.join();
  EXPECT_EQ(answered, 1000);
  // At least, not exactly: a request from one of the earlier clients may still reach the handler
  // after the count was taken.
  EXPECT_GE(served.scrapes.load() - before, 1000);
  const auto last = http_get(port, "/healthz");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status, 200);
}

TEST(HttpEndpoint, AHandlerThatThrowsGivesAnErrorAndTheNextRequestIsServed) {
  Served served;
  bool fail = true;
  auto handlers = served.handlers();
  // Captures `fail` by reference, so the running endpoint sees the change below. It is changed
  // only after the failed answer has arrived, when no request to this handler is under way.
  handlers.metrics = [&]() -> std::string {
    if (fail) throw std::runtime_error("broken");
    return "ok\n";
  };
  const std::uint16_t port = free_local_port();
  const http_endpoint endpoint(loopback(port), "SETTING", handlers);
  const auto failed = http_get(port, "/metrics");
  ASSERT_TRUE(failed);
  // The exception must become an answer to this one client; the request after it shows that the
  // server went on.
  EXPECT_EQ(failed->status, 500);
  fail = false;
  const auto served_again = http_get(port, "/metrics");
  ASSERT_TRUE(served_again);
  EXPECT_EQ(served_again->status, 200);
}

TEST(HttpEndpoint, StopsWithinItsTimeoutsWhileAClientHoldsAConnection) {
  Served served;
  const std::uint16_t port = free_local_port();
  // Declared outside the block so that it outlives the endpoint, whose destruction at the closing
  // brace is what the test measures.
  std::thread holder;
  const auto start = std::chrono::steady_clock::now();
  {
    const http_endpoint endpoint(loopback(port), "SETTING", served.handlers());
    // The head lacks its closing blank line, so the server keeps waiting for the rest. The client
    // would hold on for 10 s, longer than the wait of 200 ms that lets it connect before the
    // endpoint ends.
    holder = std::thread([port] { http_raw(port, "GET /metrics HTTP/1.1\r\n", true, std::chrono::seconds(10)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Taken before the join, so the client's own 10 s do not count. It covers the start, the 200 ms
  // and the stop, for which the limit allows 3 s on top of the read and write timeout.
  const auto took = std::chrono::steady_clock::now() - start;
  holder.join();
  EXPECT_LT(took, std::chrono::seconds(http_endpoint::read_write_timeout_seconds + 3));
  EXPECT_FALSE(http_get(port, "/healthz", std::chrono::seconds(1))) << "still listening after its end";
}

}  // namespace
}  // namespace virelle::metrics
