// Rate-limited reports of skipped input messages.
#include <chrono>
#include <sstream>

#include <gtest/gtest.h>

#include "input/skip_reporter.hpp"

namespace virelle {
namespace {

using namespace std::chrono_literals;

TEST(SkipReporter, OneLinePerIntervalWithTheHeldBackCount) {
  std::ostringstream out;
  skip_reporter reporter(out, 1s);
  // The times are passed in, so the test never sleeps and its outcome does not depend on how fast
  // it runs.
  const auto start = skip_reporter::clock::time_point{} + 100s;
  reporter.report("tweets", 0, 5, "the message has no key", start);
  reporter.report("tweets", 0, 6, "reason two", start + 300ms);
  reporter.report("tweets", 1, 7, "reason three", start + 999ms);
  // The reports at 300ms and 999ms fall inside the second that began with the first line, so both
  // are only counted.
  EXPECT_EQ(reporter.heldBack(), 2u);
  // Exactly one interval after the last written line is late enough: this one is written and
  // carries the count of 2.
  reporter.report("tweets", 2, 8, "reason four", start + 1s);
  // The interval now runs from start + 1s, so 500ms later is too early. The count began again at
  // 0, which is why finish states 1 and not 3.
  reporter.report("tweets", 2, 9, "reason five", start + 1500ms);
  reporter.finish();
  reporter.finish();  // nothing left to report the second time
  EXPECT_EQ(out.str(),
            "collector: skipped the message at topic \"tweets\" partition 0 offset 5: the message has no key\n"
            "collector: skipped the message at topic \"tweets\" partition 2 offset 8: reason four"
            " (2 more skipped messages were not reported)\n"
            "collector: 1 more skipped messages were not reported\n");
}

TEST(SkipReporter, FinishWithoutHeldBackWritesNothing) {
  std::ostringstream out;
  skip_reporter reporter(out);
  reporter.finish();
  reporter.report("t", 3, 4, "r");
  reporter.finish();
  EXPECT_EQ(out.str(), "collector: skipped the message at topic \"t\" partition 3 offset 4: r\n");
}

// The topic is the configuration's text: its control characters are shown escaped.
TEST(SkipReporter, TheTopicIsWrittenEscaped) {
  std::ostringstream out;
  skip_reporter reporter(out);
  reporter.report("t\x1b]0;PWNED\x07\xc2\x9b", 3, 4, "r");
  EXPECT_EQ(out.str(),
            "collector: skipped the message at topic \"t\\x1b]0;PWNED\\x07\\u009b\" partition 3 offset 4: r\n");
}

}  // namespace
}  // namespace virelle
