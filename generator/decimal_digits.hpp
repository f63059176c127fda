#pragma once
// Decimal digits classified and converted several characters at a time, for the readers of the data files' numbers
// (record_fields.cpp). A record's numbers are short, and reading them one digit per loop turn, with a loop exit
// that no branch predictor foresees, cost more than the rest of the record.

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace virelle::record_fields {

// Number of decimal digits that `chunk`, eight characters loaded in memory order, starts with (0 to 8). Each byte
// is classified without a branch: a digit has the high nibble 3 both as it is and after adding 6. Adding 6 to a
// byte of 0xFA or more carries into the next byte, but such a byte is itself no digit, and only bytes after it
// are disturbed.
inline int leading_digit_count(std::uint64_t chunk) noexcept {
  constexpr std::uint64_t high_nibbles = 0xF0F0F0F0F0F0F0F0ULL;
  constexpr std::uint64_t threes = 0x3030303030303030ULL;
  const std::uint64_t wrong = ((chunk & high_nibbles) ^ threes) | (((chunk + 0x0606060606060606ULL) & high_nibbles) ^ threes);
  // The top bit of every byte of `wrong` that is not zero.
  const std::uint64_t marks = (((wrong & 0x7F7F7F7F7F7F7F7FULL) + 0x7F7F7F7F7F7F7F7FULL) | wrong) & 0x8080808080808080ULL;
  return marks == 0 ? 8 : std::countr_zero(marks) / 8;
}

// Value of the first `count` (1 to 8) characters of `chunk`, all digits: they are moved to the top of the word
// (the zero bytes below act as leading zeros) and combined pairwise, then in fours, then in eights.
inline std::uint64_t digits_value(std::uint64_t chunk, int count) noexcept {
  const int shift = 8 * (8 - count);
  std::uint64_t v = (chunk << shift) - (0x3030303030303030ULL << shift);
  v = v * 10 + (v >> 8);
  v = (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
       (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >> 32;
  return v & 0xFFFFFFFFULL;
}

// The two numbers that open the plainest record line: "<digits><separator><digits>", the time of 1 to 7 digits,
// the magnitude of 1 to 8, the separator one character that is neither a digit, a blank nor a line end, nor one that could continue the
// first number ('.', 'e', 'E'). `end` is where the magnitude's digits stop (the character after them, not
// consumed; what may stand there depends on the layout, and is the caller's to check), nullptr when the line does
// not open that way.
struct PlainRecordNumbers {
  const char* end = nullptr;
  double time = 0.0;
  double m = 0.0;
};

// Reads the numbers of such a line from the 16 characters at `p`, which must all be readable, the magnitude and
// the character after it among them. One classification of all 16 characters finds both numbers, so that their
// conversions do not wait for each other. Gives nothing (end nullptr) for any other line, and on processors
// without 16-byte vectors; the general readers then take the line.
inline PlainRecordNumbers read_plain_record_numbers(const char* p) noexcept {
  PlainRecordNumbers numbers;
#if defined(__SSE2__)  // x86, hence little-endian chunks
  const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Bytes '0' to '9' moved to the bottom of the signed range, where one comparison finds them.
  const __m128i shifted = _mm_sub_epi8(text, _mm_set1_epi8(static_cast<char>('0' + 128)));
  const __m128i digits = _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + 10)));
  const auto others = ~static_cast<unsigned>(_mm_movemask_epi8(digits));  // a bit for every non-digit, and above
  const int time_digits = std::countr_zero(others);
  // The magnitude's eight characters are loaded from its start, which must stay within the sixteen.
  if (time_digits == 0 || time_digits > 7) return numbers;
  const char separator = p[time_digits];
  if (separator <= ' ' || separator == '.' || separator == 'e' || separator == 'E') return numbers;
  const int m_start = time_digits + 1;
  const int m_digits = std::countr_zero(others >> m_start);
  if (m_digits == 0 || m_digits > 8 || m_start + m_digits >= 16) return numbers;
  std::uint64_t time_chunk = 0;
  std::uint64_t m_chunk = 0;
  std::memcpy(&time_chunk, p, sizeof time_chunk);
  std::memcpy(&m_chunk, p + m_start, sizeof m_chunk);
  numbers.end = p + m_start + m_digits;
  numbers.time = static_cast<double>(digits_value(time_chunk, time_digits));
  numbers.m = static_cast<double>(digits_value(m_chunk, m_digits));
#else
  (void)p;
#endif
  return numbers;
}

}  // namespace virelle::record_fields
