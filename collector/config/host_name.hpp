// The name of this machine, from which the collector derives the identities
// that must stay the same when it is restarted and differ between the
// collectors of a group that run at the same time.
#pragma once

#include <string>

namespace virelle {

// gethostname(), or "localhost" when it fails or is empty.
std::string host_name();

// "<group_id>-<host name>": the default transactional id and group instance id.
std::string identity_on_this_host(const std::string& group_id);

}  // namespace virelle
