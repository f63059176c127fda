// Plain HTTP/1.1 over a socket of the test's own, for the programs' /metrics, /healthz and /readyz:
// well-formed requests, and the garbage, slow and half-done ones a hostile client sends.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace virelle::test_support {

struct HttpAnswer {
  int status = 0;    // the status code of the response
  std::string body;  // after the headers
};

// GET `path` from 127.0.0.1:`port` (Connection: close) and reads the whole response. Nothing when no
// complete response came within `timeout` (refused, no answer, closed early).
std::optional<HttpAnswer> http_get(std::uint16_t port, const std::string& path,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Sends `bytes` to 127.0.0.1:`port` and reads what comes back until the peer closes or `timeout`
// passes; with `read_answer` false it closes at once after sending. Returns what was read (empty when
// the connection failed).
std::string http_raw(std::uint16_t port, const std::string& bytes, bool read_answer,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Asks `path` again and again (every 50 ms) until it is answered with `status`; nothing after `limit`.
std::optional<HttpAnswer> http_wait_for_status(std::uint16_t port, const std::string& path, int status,
                                               std::chrono::seconds limit = std::chrono::seconds(60));

// A port on 127.0.0.1 that nothing listened on a moment ago (the kernel's choice, closed again).
std::uint16_t free_local_port();

}  // namespace virelle::test_support
