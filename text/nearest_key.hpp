// Suggestions for mistyped names: the collector's settings and sections, the generator's keywords.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace virelle {

// The known key closest to `key` by edit distance (insertions, deletions,
// substitutions and swaps of neighbours), when it is close enough to be a
// likely typo: at most 2 edits, and fewer than half of the key's length.
std::optional<std::string> nearest_key(std::string_view key, const std::vector<std::string>& known);

}  // namespace virelle
