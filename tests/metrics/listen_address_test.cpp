// The address setting of the metrics endpoint: a bare port stays on the loopback interface.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "metrics/listen_address.hpp"

namespace virelle::metrics {
namespace {

// Every row must parse without an exception, as one would escape the loop and fail the test. The
// host is kept without its brackets and text() puts them back: "[::1]:9400" gives the host "::1"
// and the text "[::1]:9400".
TEST(ListenAddress, ReadsAPortAHostAndPortOrABracketedIPv6Address) {
  struct Case {
    const char* value;
    const char* host;
    std::uint16_t port;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"9400", "127.0.0.1", 9400, "127.0.0.1:9400"},
      {"127.0.0.1:1", "127.0.0.1", 1, "127.0.0.1:1"},
      {"0.0.0.0:65535", "0.0.0.0", 65535, "0.0.0.0:65535"},
      {"localhost:9400", "localhost", 9400, "localhost:9400"},
      {"[::1]:9400", "::1", 9400, "[::1]:9400"},
      {"[::]:80", "::", 80, "[::]:80"},
  };
  for (const Case& each : cases) {
    const listen_address address = parse_listen_address(each.value, "SETTING");
    EXPECT_EQ(address.host, each.host) << each.value;
    EXPECT_EQ(address.port, each.port) << each.value;
    EXPECT_EQ(address.text(), each.text) << each.value;
  }
}

TEST(ListenAddress, RefusesWhatIsNotAnAddressNamingTheSettingAndWhy) {
  struct Case {
    // A std::string, because the loop joins it to string literals with +, which two plain char
    // pointers do not allow.
    std::string value;
    const char* why;
  };
  // The port of twenty nines does not fit in 64 bits, yet it must be reported as out of range and
  // not as something other than a number.
  const std::vector<Case> cases = {
      {"", "empty"},
      {"0", "the port 0 is out of range"},
      {"65536", "the port 65536 is out of range"},
      {"99999999999999999999", "the port 99999999999999999999 is out of range"},
      {"94OO", "the port \"94OO\" is not a whole number"},
      {"-1", "the port \"-1\" is not a whole number"},
      {":9400", "no host before ':'; name the interface, e.g. 0.0.0.0 for every one"},
      {"host:", "no port"},
      {"::1:9400", "an IPv6 address goes between brackets"},
      {"[::1]9400", "no ':PORT' after the IPv6 address"},
      {"[::1", "no ']' after the IPv6 address"},
      {"[]:9400", "\"\" is not an IPv6 address"},
      {"a b:9400", "\"a b\" is not a host name or address"},
      {"x/y:1", "\"x/y\" is not a host name or address"},
      {" 9400", "the port \" 9400\" is not a whole number"},
  };
  for (const Case& each : cases) {
    try {
      parse_listen_address(each.value, "GENERATOR_METRICS_ADDRESS=" + each.value);
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining rows
      // still run.
      ADD_FAILURE() << "taken: \"" << each.value << "\"";
    } catch (const std::runtime_error& error) {
      // The whole message is compared, so a change to its wording has to be made here as well.
      EXPECT_EQ(std::string(error.what()), "GENERATOR_METRICS_ADDRESS=" + each.value +
                                               ": expected PORT, HOST:PORT or [IPv6]:PORT, the port from 1 to 65535 (" +
                                               each.why + ")");
    }
  }
}

}  // namespace
}  // namespace virelle::metrics
