#include "text/utf8.hpp"

namespace virelle {

namespace {

// The length of the sequence that `lead` starts, 0 for a byte that starts none, and the range the
// second byte must lie in; later bytes are 80-BF.
std::size_t sequence_length(unsigned char lead, unsigned char& low, unsigned char& high) noexcept {
  low = 0x80;
  high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) low = 0xA0;  // overlong below
    if (lead == 0xED) high = 0x9F;  // surrogates above
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) low = 0x90;  // overlong below
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF above
    return 4;
  }
  return 0;
}

}  // namespace

utf8_unit first_utf8_unit(std::string_view bytes) noexcept {
  const auto lead = static_cast<unsigned char>(bytes.front());
  if (lead < 0x80) return {1, true};
  unsigned char low = 0, high = 0;
  const std::size_t length = sequence_length(lead, low, high);
  if (length == 0) return {1, false};
  // A maximal subpart ends at the first byte that cannot continue it.
  std::size_t followed = 1;
  while (followed < length && followed < bytes.size()) {
    const auto next = static_cast<unsigned char>(bytes[followed]);
    if (next < low || next > high) break;
    low = 0x80;
    high = 0xBF;
    ++followed;
  }
  return {followed, followed == length};
}

}  // namespace virelle
