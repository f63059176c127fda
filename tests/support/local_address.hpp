// Addresses on the loopback interface for tests that need a broker nobody answers at.
#pragma once

#include <string>

namespace virelle::test_support {

// "127.0.0.1:PORT" where nothing accepts connections: a port the kernel handed out and that was
// closed again. Throws std::runtime_error when no port can be reserved.
std::string closed_local_address();

}  // namespace virelle::test_support
