// Telling well-formed UTF-8 from other bytes, for the writers that must show or carry text of
// outside origin.
#pragma once

#include <cstddef>
#include <string_view>

namespace virelle {

// The first unit of a byte string: a well-formed UTF-8 sequence, or the maximal subpart of an
// ill-formed one (the longest start of a well-formed sequence that the bytes follow, at least one
// byte), as the Unicode Standard (chapter 3, Table 3-7) defines them. Overlong forms, encoded
// surrogates, code points above U+10FFFF and the bytes C0, C1 and F5-FF are ill-formed.
struct utf8_unit {
  std::size_t length;  // 1 to 4 bytes when valid, 1 to 3 otherwise
  bool valid;
};

// The unit that starts `bytes`, which must not be empty. Constant time.
utf8_unit first_utf8_unit(std::string_view bytes) noexcept;

}  // namespace virelle
