// How broker tests find the real broker and keep their topics apart.
#pragma once

#include <optional>
#include <string>

namespace virelle::test_support {

// Name of the environment variable holding the real broker's bootstrap address. `./run test`
// starts the broker with scripts/kafka and sets it for the tests labelled "kafka".
inline constexpr const char* kafka_bootstrap_variable = "VIRELLE_KAFKA_BOOTSTRAP";

// The real broker's address, or std::nullopt when the variable is unset or empty
// (tests then skip themselves with GTEST_SKIP).
std::optional<std::string> real_kafka_bootstrap();

// A topic name unused by earlier runs and other tests: `prefix`-<pid>-<time>-<counter>.
std::string unique_topic_name(const std::string& prefix);

}  // namespace virelle::test_support
