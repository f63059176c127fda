/*
 * Picks a suggestion for a mistyped name by computing the edit distance from the key to each known
 * name in a full table and keeping the smallest that passes two limits. Nothing is returned when
 * no name passes.
 */
#include "text/nearest_key.hpp"

#include <algorithm>
#include <cstddef>

namespace virelle {

namespace {

// Optimal string alignment distance: Levenshtein plus transposition of two
// neighbouring characters, the commonest typo.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  const std::size_t rows = a.size() + 1, columns = b.size() + 1;
  std::vector<std::size_t> d(rows * columns);
  const auto at = [columns](std::size_t i, std::size_t j) { return i * columns + j; };
  for (std::size_t i = 0; i < rows; ++i) d[at(i, 0)] = i;
  for (std::size_t j = 0; j < columns; ++j) d[at(0, j)] = j;
  for (std::size_t i = 1; i < rows; ++i) {
    for (std::size_t j = 1; j < columns; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      std::size_t best = std::min({d[at(i - 1, j)] + 1, d[at(i, j - 1)] + 1, d[at(i - 1, j - 1)] + cost});
      // Undoes a swap as one edit, from the cell two back on both sides: "ab" to "ba" costs 1, not
      // 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) best = std::min(best, d[at(i - 2, j - 2)] + 1);
      d[at(i, j)] = best;
    }
  }
  return d[at(rows - 1, columns - 1)];
}

}  // namespace

std::optional<std::string> nearest_key(std::string_view key, const std::vector<std::string>& known) {
  std::optional<std::string> best;
  // Starting at 3 admits distances up to 2, and on a tie the earlier name stays.
  std::size_t best_distance = 3;
  for (const auto& candidate : known) {
    const std::size_t distance = edit_distance(key, candidate);
    // The longer length counts: "abc" and "abcde" pass (4 < 5), "ab" and "ba" do not (2 < 2).
    if (distance < best_distance && 2 * distance < std::max(key.size(), candidate.size())) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace virelle
