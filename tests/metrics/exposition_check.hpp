// The strict check of a Prometheus text exposition (check_exposition.py, over Debian's
// python3-prometheus-client), for the tests of every program that serves one.
#pragma once

#include <initializer_list>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace virelle::test_support {

struct ExpositionCheck {
  int status = -1;          // 0: valid; 1: refused (errors says why); 3: the parser is not installed
  nlohmann::json families;  // when valid: [{"name","type","help","samples":[{"name","labels","value"}]}]
  std::string errors;
};

ExpositionCheck check_exposition(const std::string& text);

// The value of the sample `name` with exactly `labels` in checked families, as the parser read it;
// throws std::runtime_error naming the sample when there is none.
double sample_value(const nlohmann::json& families, const std::string& name,
                    const std::map<std::string, std::string>& labels = {});

// Whether the families hold a sample `name` with exactly `labels`.
bool has_sample(const nlohmann::json& families, const std::string& name,
                const std::map<std::string, std::string>& labels = {});

}  // namespace virelle::test_support

// Checks `text` strictly into `families` (a nlohmann::json), skipping the test (saying why) when
// the parser is not installed and failing it with the checker's reason when the text is refused.
#define VIRELLE_CHECK_EXPOSITION(text, families)                                                       \
  do {                                                                                                 \
    const auto virelle_checked = ::virelle::test_support::check_exposition(text);                      \
    if (virelle_checked.status == 3)                                                                   \
      GTEST_SKIP() << "Debian's python3-prometheus-client is not installed (./run test installs it): " \
                   << virelle_checked.errors;                                                          \
    ASSERT_EQ(virelle_checked.status, 0) << virelle_checked.errors << "\n" << (text);                  \
    (families) = virelle_checked.families;                                                             \
  } while (false)
