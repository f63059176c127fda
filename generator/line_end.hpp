#pragma once
// The line end of a record line held in a stream's buffer. Record lines are short, and a call of memchr per line,
// with its setup for long runs, cost more than the few characters it looks at: the usual line end is found among
// the characters from the line's start by 16-byte comparisons in place, whose loads do not wait for the parsing of
// the line's fields.

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace virelle::record_fields {

#if defined(__SSE2__)
// A bit for every '\n' among the 32 characters at `first`, bit i for first[i].
inline unsigned line_end_marks(const char* first) noexcept {
  const __m128i line_end = _mm_set1_epi8('\n');
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 16));
  const auto low_marks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, line_end)));
  const auto high_marks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, line_end)));
  return low_marks | (high_marks << 16);
}
#endif

// The first '\n' in [first, end), or nullptr when there is none. The first 64 characters are looked at in place,
// all at once: a quarter of the lines of a usual tweets file are longer than 32, and a branch on the first 32 that
// no predictor foresees cost more than looking at the next 32. Longer lines go through memchr.
inline const char* find_line_end(const char* first, const char* end) noexcept {
#if defined(__SSE2__)
  if (end - first >= 64) {
    const std::uint64_t marks = line_end_marks(first) | std::uint64_t{line_end_marks(first + 32)} << 32;
    if (marks != 0) return first + std::countr_zero(marks);
    first += 64;
  } else if (end - first >= 32) {
    if (const unsigned marks = line_end_marks(first); marks != 0) return first + std::countr_zero(marks);
    first += 32;
  }
#endif
  return static_cast<const char*>(std::memchr(first, '\n', static_cast<std::size_t>(end - first)));
}

}  // namespace virelle::record_fields
