// Where a program serves its metrics and health checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace virelle::metrics {

struct listen_address {
  std::string host;  // an IPv4 or IPv6 address or a host name, without brackets
  std::uint16_t port = 0;

  // "HOST:PORT", an IPv6 address between brackets.
  std::string text() const;
};

// Reads the value of an address setting: "PORT" (the loopback interface
// 127.0.0.1 only), "HOST:PORT" or "[IPv6]:PORT", the port a whole number from
// 1 to 65535. Serving on another interface than the loopback one takes naming
// it: "0.0.0.0:9400" for every IPv4 interface. `where` names the setting and
// its value for the message, e.g. `GENERATOR_METRICS_ADDRESS=x`. Throws
// std::runtime_error "<where>: expected PORT, HOST:PORT or [IPv6]:PORT, the
// port from 1 to 65535 (<what is wrong>)" otherwise.
listen_address parse_listen_address(std::string_view value, std::string_view where);

}  // namespace virelle::metrics
