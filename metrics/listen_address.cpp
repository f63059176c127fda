/*
 * Turns the text of an address setting into a host and a port, and back into text.
 * parse_listen_address chooses among the three forms by a leading '[' and the last ':', checks the
 * host's characters and leaves the port to port_of. Every rejection goes through refuse, which
 * throws, so a returned address has passed all the checks. Nothing is resolved or bound here.
 */
#include "metrics/listen_address.hpp"

#include <charconv>
#include <stdexcept>

namespace virelle::metrics {

namespace {

[[noreturn]] void refuse(std::string_view where, const std::string& what) {
  throw std::runtime_error(std::string(where) + ": expected PORT, HOST:PORT or [IPv6]:PORT, the port from 1 to 65535 (" +
                           what + ")");
}

std::uint16_t port_of(std::string_view text, std::string_view where) {
  if (text.empty()) refuse(where, "no port");
  // Checked before the conversion so that "-1", "+80" or "80x" is reported as not a whole number
  // rather than as out of range.
  for (const char c : text)
    if (c < '0' || c > '9') refuse(where, "the port \"" + std::string(text) + "\" is not a whole number");
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // 99999999999 overflows and comes back as an error, while 70000 converts and fails the upper
  // bound. Leading zeros pass: "0080" gives 80.
  if (error != std::errc{} || end != text.data() + text.size() || value < 1 || value > 65535)
    refuse(where, "the port " + std::string(text) + " is out of range");
  return static_cast<std::uint16_t>(value);
}

// Host names and addresses hold letters, digits, '.', '-', '_' and, for
// IPv6, ':' and '%' (a zone): nothing that could reach a resolver as
// something else.
bool plain_host(std::string_view host, bool ipv6) {
  // An empty host passes this loop, so the callers test for that themselves.
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_' || (ipv6 && (c == ':' || c == '%'));
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string listen_address::text() const {
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return shown + ":" + std::to_string(port);
}

listen_address parse_listen_address(std::string_view value, std::string_view where) {
  if (value.empty()) refuse(where, "empty");
  listen_address address;
  if (value.front() == '[') {
    const auto close = value.find(']');
    if (close == std::string_view::npos) refuse(where, "no ']' after the IPv6 address");
    // In "[::1]:9400" `close` is 4, the host is the 3 characters from 1 and the port starts at 6.
    // The size test comes first so that "[::1]" is not read past its end.
    if (close + 1 >= value.size() || value[close + 1] != ':') refuse(where, "no ':PORT' after the IPv6 address");
    address.host = std::string(value.substr(1, close - 1));
    if (address.host.empty() || !plain_host(address.host, true))
      refuse(where, "\"" + address.host + "\" is not an IPv6 address");
    address.port = port_of(value.substr(close + 2), where);
    return address;
  }
  // Splitting at the last ':' leaves "::1" as the host of "::1:9400", which the test for a ':' in
  // the host then refuses with the hint about brackets.
  const auto colon = value.rfind(':');
  if (colon == std::string_view::npos) {
    address.host = "127.0.0.1";
    address.port = port_of(value, where);
    return address;
  }
  address.host = std::string(value.substr(0, colon));
  if (address.host.empty()) refuse(where, "no host before ':'; name the interface, e.g. 0.0.0.0 for every one");
  if (address.host.find(':') != std::string::npos) refuse(where, "an IPv6 address goes between brackets");
  if (!plain_host(address.host, false)) refuse(where, "\"" + address.host + "\" is not a host name or address");
  address.port = port_of(value.substr(colon + 1), where);
  return address;
}

}  // namespace virelle::metrics
