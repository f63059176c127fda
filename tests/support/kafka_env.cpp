/*
 * Reads the real broker's address from the environment and builds topic names that do not collide.
 */
#include "tests/support/kafka_env.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <unistd.h>

namespace virelle::test_support {

std::optional<std::string> real_kafka_bootstrap() {
    const char* value = std::getenv(kafka_bootstrap_variable);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::string unique_topic_name(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // The counter separates calls that one process makes within the same millisecond: its first
    // two names end in -0 and -1.
    return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(millis) + "-" +
           std::to_string(counter++);
}

}  // namespace virelle::test_support
