// The observation windows as the processors and the state journal keep them:
// each distinct window once, in the order of first appearance, with how often
// the configuration lists it (a window listed twice gets two partial series).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace virelle {

struct distinct_windows {
  std::vector<double> windows;
  std::vector<std::uint32_t> occurrences;  // per window of `windows`

  explicit distinct_windows(const std::vector<double>& observations) {
    for (const double window : observations) {
      const auto known = std::find(windows.begin(), windows.end(), window);
      if (known == windows.end()) {
        windows.push_back(window);
        occurrences.push_back(1);
      } else {
        ++occurrences[static_cast<std::size_t>(known - windows.begin())];
      }
    }
  }
};

}  // namespace virelle
