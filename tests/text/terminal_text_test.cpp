// Text of outside origin as it is shown on a terminal: no control character, no C1 control and
// no byte outside well-formed UTF-8 gets there as it is.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "tests/fuzz/terminal_safe.hpp"
#include "text/terminal_text.hpp"

namespace virelle {
namespace {

struct EscapeCase {
  const char* name;
  std::string bytes;
  std::string shown;
};

class TerminalText : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(TerminalText, ShowsEveryCommandAndEveryStrayByteEscaped) {
  EXPECT_EQ(terminal_text(GetParam().bytes), GetParam().shown);
  EXPECT_EQ(quoted_terminal_text(GetParam().bytes), "\"" + GetParam().shown + "\"");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalText,
    ::testing::Values(
        EscapeCase{"Empty", "", ""},
        EscapeCase{"PrintableAsciiAsItIs", R"(a/b c:"d" \e {x}=~)", R"(a/b c:"d" \e {x}=~)"},
        EscapeCase{"LineEndsAndTabs", "a\tb\nc\r", R"(a\tb\nc\r)"},
        EscapeCase{"OtherC0ControlsAndDelete", std::string("\x00\x01\x07\x1b\x1f\x7f", 6),
                   R"(\x00\x01\x07\x1b\x1f\x7f)"},
        EscapeCase{"TitleAndClearScreen", "5\x1b]0;PWNED\x07\x1b[2J", R"(5\x1b]0;PWNED\x07\x1b[2J)"},
        EscapeCase{"C1ControlsInUtf8", "\xc2\x80\xc2\x85\xc2\x9b" "2J\xc2\x9f", R"(\u0080\u0085\u009b2J\u009f)"},
        EscapeCase{"C1ControlsAsSingleBytes", "\x9b" "2J\x85\x80", R"(\x9b2J\x85\x80)"},
        EscapeCase{"Utf8TextAsItIs", "\xc2\xa0\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
                   "\xc2\xa0\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
        EscapeCase{"BytesThatNeverStartASequence", "\xc0\xc1\xf5\xff", R"(\xc0\xc1\xf5\xff)"},
        EscapeCase{"OverlongForm", "\xc0\xaf\xe0\x80\xaf", R"(\xc0\xaf\xe0\x80\xaf)"},
        EscapeCase{"EncodedSurrogate", "\xed\xa0\x80", R"(\xed\xa0\x80)"},
        EscapeCase{"AboveTheLastCodePoint", "\xf4\x90\x80\x80", R"(\xf4\x90\x80\x80)"},
        EscapeCase{"TruncatedBeforeText", "\xe2\x82x\xf0\x9f\x98", R"(\xe2\x82x\xf0\x9f\x98)"}),
    [](const auto& info) { return std::string(info.param.name); });

// What may go to a terminal as it is (a strict JSON parser's UTF-8 check is the reference).
bool safe_for_a_terminal(const std::string& text) { return fuzz::terminal_safe(text); }

// Random bytes, mostly those that make or break UTF-8 sequences and controls: what is shown is
// always safe, shown again it stays the same, and text that was safe already is shown as it is.
TEST(TerminalTextProperty, AnyBytesComeOutSafeAndSafeTextStaysAsItIs) {
  std::mt19937 engine(29);
  const unsigned char interesting[] = {'a', '\\', '"', 'x', 0x00, 0x07, 0x0a, 0x1b, 0x7f, 0x80, 0x85, 0x9b, 0x9f,
                                       0xa0, 0xbf, 0xc0, 0xc2, 0xc3, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  std::uniform_int_distribution<std::size_t> length(0, 20), pick(0, sizeof interesting - 1);
  int already_safe = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(length(engine), '\0');
    for (char& c : bytes) c = static_cast<char>(interesting[pick(engine)]);
    const std::string shown = terminal_text(bytes);
    ASSERT_TRUE(safe_for_a_terminal(shown)) << quoted_terminal_text(shown);
    ASSERT_EQ(terminal_text(shown), shown);
    if (safe_for_a_terminal(bytes)) {
      ++already_safe;
      ASSERT_EQ(shown, bytes);
    } else {
      ASSERT_NE(shown, bytes);
    }
  }
  // Both kinds of input came up.
  EXPECT_GT(already_safe, 100);
  EXPECT_LT(already_safe, 19000);
}

}  // namespace
}  // namespace virelle
