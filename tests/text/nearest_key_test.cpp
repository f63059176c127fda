// The known name suggested for a mistyped one: likely typos only.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/nearest_key.hpp"

namespace virelle {
namespace {

TEST(NearestKey, SuggestsOnlyLikelyTypos) {
  const std::vector<std::string> known{"observation", "terminated", "guarantee", "state_topic",
                                       "time_acceleration_factor", "number_of_threads"};
  struct Case {
    const char* typed;
    std::optional<std::string> suggested;
  };
  // One letter missing, two swapped, a wrong separator, one wrong letter and a wrong case each
  // still find their name; "colour" is close to none, and empty input gets no suggestion.
  const Case cases[] = {
      {"obsevation", "observation"},
      {"termniated", "terminated"},
      {"state-topic", "state_topic"},
      {"time_acceleration_facter", "time_acceleration_factor"},
      {"Number_of_threads", "number_of_threads"},
      {"colour", std::nullopt},
      {"", std::nullopt},
  };
  // The typed name goes into the failure message because the cases share one assertion.
  for (const auto& c : cases) EXPECT_EQ(nearest_key(c.typed, known), c.suggested) << c.typed;
}

}  // namespace
}  // namespace virelle
