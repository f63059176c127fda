/*
 * Derives a restart-stable identity from the machine's host name, which is asked of the system on
 * every call.
 */
#include "config/host_name.hpp"

#include <unistd.h>

#include <array>
#include <climits>

namespace virelle {

std::string host_name() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (::gethostname(name.data(), name.size()) != 0 || name[0] == '\0') return "localhost";
  // gethostname may leave a truncated name unterminated, so the last byte is forced to zero before
  // the array is read as a C string.
  name.back() = '\0';
  return name.data();
}

std::string identity_on_this_host(const std::string& group_id) { return group_id + "-" + host_name(); }

}  // namespace virelle
