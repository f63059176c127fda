// The one way text of outside origin (file contents, file names, settings, message keys, what the
// Kafka client or a broker says) reaches a terminal: a byte that a terminal could take as a
// command, or that is not text, is written as an escape instead.
#pragma once

#include <string>
#include <string_view>

namespace virelle {

// `bytes` with every control character and every byte that is not part of well-formed UTF-8
// written as an escape, the rest (printable ASCII, the backslash included, and every other
// well-formed UTF-8 sequence) as it is:
//   tab, line feed, carriage return     \t  \n  \r
//   other C0 controls (00-1F) and DEL   \xNN  (two lower-case hex digits)
//   C1 controls U+0080 to U+009F        \u00NN  (well-formed C2 80 to C2 9F)
//   bytes of an ill-formed sequence     \xNN  each (C1 controls read as single bytes among them)
// The result holds printable ASCII and well-formed UTF-8 other than controls only, so that one
// line stays one line and no escape sequence survives; it is its own result again
// (terminal_text(terminal_text(x)) == terminal_text(x)), so text escaped once may pass through
// another path that escapes. Linear in the size of `bytes`.
std::string terminal_text(std::string_view bytes);

// terminal_text(bytes) between double quotes.
std::string quoted_terminal_text(std::string_view bytes);

}  // namespace virelle
