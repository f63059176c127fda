// Text as a JSON string (RFC 8259), from bytes that need not be UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace virelle {

// Appends `bytes` to `out` between double quotes: '"' and '\' escaped, the
// control characters U+0000 to U+001F written as \b \f \n \r \t or \u00XX,
// every other valid UTF-8 sequence copied as it is. Bytes that are not valid
// UTF-8 (a stray continuation byte, a truncated or overlong sequence, an
// encoded surrogate, a code point above U+10FFFF, the bytes C0, C1, F5-FF)
// are replaced by U+FFFD, one per maximal subpart of an ill-formed sequence
// as the Unicode Standard recommends (the same as Python's
// bytes.decode("utf-8", "replace")). The result is always valid UTF-8.
// Linear in the size of `bytes`.
void append_json_string(std::string& out, std::string_view bytes);

}  // namespace virelle
