// The text exposition, read back by a strict parser of the format rather than compared as text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "metrics/exposition.hpp"
#include "metrics/histogram.hpp"
#include "tests/metrics/exposition_check.hpp"

namespace virelle::metrics {
namespace {

using test_support::sample_value;

// Puts each awkward text through the writer and the strict parser, so a wrong escape shows as a
// changed value or a refusal. A backslash followed by the letter n must not come back as a line
// feed, and the empty value must survive too.
TEST(Exposition, LabelValuesOfAnyTextReadBackAsTheyWere) {
  const std::vector<std::string> values = {"plain", "back\\slash", "double \"quote\"", "line\nfeed", "\\n literally",
                                           "tab\tand é ünïcode", "", "\\\"\n\\"};
  exposition out;
  out.family("virelle_test_things_total", metric_type::counter, "Things counted.");
  for (std::size_t i = 0; i < values.size(); ++i)
    out.sample("virelle_test_things_total", {{"what", values[i]}, {"index", std::to_string(i)}}, std::uint64_t{i});
  nlohmann::json families;
  // The macro can return from the test, by a skip or a failed assertion, so it stands directly in
  // the test body, and what follows may rely on filled families.
  VIRELLE_CHECK_EXPOSITION(out.text(), families);
  ASSERT_EQ(families.size(), 1u);
  ASSERT_EQ(families[0]["samples"].size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Checked twice: by position, which shows that samples keep the order they were written in,
    // and by labels, which shows that the value stayed with its own series.
    EXPECT_EQ(families[0]["samples"][i]["labels"]["what"], values[i]) << i;
    EXPECT_EQ(sample_value(families, "virelle_test_things_total", {{"what", values[i]}, {"index", std::to_string(i)}}),
              static_cast<double>(i));
  }
}

// Help text has escapes for the backslash and the line feed only, unlike label values, so the
// quotes here must pass through as they are.
TEST(Exposition, HelpTextsWithBackslashesAndLineFeedsReadBackAsTheyWere) {
  exposition out;
  const std::string help = "First line\nsecond \\ line with \"quotes\"";
  out.family("virelle_test_gauge", metric_type::gauge, help);
  out.sample("virelle_test_gauge", {}, 1.5);
  nlohmann::json families;
  VIRELLE_CHECK_EXPOSITION(out.text(), families);
  EXPECT_EQ(families[0]["help"], help);
  EXPECT_EQ(families[0]["type"], "gauge");
}

TEST(Exposition, ValuesOfEveryKindReadBackExactly) {
  struct Case {
    double value;
    const char* text;
  };
  // Each value is paired with the exact text expected for it: 0.1 must not grow extra digits,
  // small exponents have two digits (1e-07), and the infinities carry the signs and spelling of
  // the format.
  const std::vector<Case> cases = {{0.0, "0"},     {0.1, "0.1"},   {-2.5, "-2.5"},      {1e-7, "1e-07"},
                                   {1e21, "1e+21"}, {123456789.125, "123456789.125"},
                                   {std::numeric_limits<double>::infinity(), "+Inf"},
                                   {-std::numeric_limits<double>::infinity(), "-Inf"}};
  exposition out;
  out.family("virelle_test_value", metric_type::gauge, "Values.");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(value_text(cases[i].value), cases[i].text);
    out.sample("virelle_test_value", {{"case", std::to_string(i)}}, cases[i].value);
  }
  // Kept out of the table because NaN is unequal to itself: the equality check in the loop would
  // fail even on a correct result, so isnan is used below.
  out.sample("virelle_test_value", {{"case", "nan"}}, std::numeric_limits<double>::quiet_NaN());
  out.sample("virelle_test_value", {{"case", "u64"}}, std::uint64_t{18446744073709551615u});
  out.sample("virelle_test_value", {{"case", "i64"}}, std::int64_t{-42});
  nlohmann::json families;
  VIRELLE_CHECK_EXPOSITION(out.text(), families);
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(sample_value(families, "virelle_test_value", {{"case", std::to_string(i)}}), cases[i].value) << i;
  EXPECT_TRUE(std::isnan(sample_value(families, "virelle_test_value", {{"case", "nan"}})));
  // The largest 64-bit value has no exact double; the literal and the parsed text both round to
  // 2^64. The check thus shows that the number did not wrap or turn negative, not that its last
  // digits are right.
  EXPECT_EQ(sample_value(families, "virelle_test_value", {{"case", "u64"}}), 18446744073709551615.0);
  EXPECT_EQ(sample_value(families, "virelle_test_value", {{"case", "i64"}}), -42.0);
}

TEST(Exposition, HistogramBucketsAreCumulativeAndEndWithInfinityEqualToTheCount) {
  histogram latency({0.005, 0.01, 0.1, 1});
  for (const double seconds : {0.001, 0.005, 0.007, 0.05, 0.05, 0.5, 3.0, 7.25}) latency.observe(seconds);
  exposition out;
  out.family("virelle_test_latency_seconds", metric_type::histogram, "Latency.");
  out.histogram("virelle_test_latency_seconds", {{"kind", "a"}}, latency);
  // A histogram without observations must still be written with its buckets, so that its series
  // exist at 0.
  out.histogram("virelle_test_latency_seconds", {{"kind", "empty"}}, histogram({1, 2}));
  nlohmann::json families;
  VIRELLE_CHECK_EXPOSITION(out.text(), families);
  const std::string bucket = "virelle_test_latency_seconds_bucket";
  // A bound includes its own value: 0.001 and 0.005 give 2. Then 0.007 makes 3, the two 0.05 make
  // 5, 0.5 makes 6, and 3.0 and 7.25 lie beyond the last bound and count only under +Inf, which
  // makes 8.
  EXPECT_EQ(sample_value(families, bucket, {{"kind", "a"}, {"le", "0.005"}}), 2);
  EXPECT_EQ(sample_value(families, bucket, {{"kind", "a"}, {"le", "0.01"}}), 3);
  EXPECT_EQ(sample_value(families, bucket, {{"kind", "a"}, {"le", "0.1"}}), 5);
  EXPECT_EQ(sample_value(families, bucket, {{"kind", "a"}, {"le", "1"}}), 6);
  EXPECT_EQ(sample_value(families, bucket, {{"kind", "a"}, {"le", "+Inf"}}), 8);
  EXPECT_EQ(sample_value(families, "virelle_test_latency_seconds_count", {{"kind", "a"}}), 8);
  // The sum of such fractions is rounded at each addition, so it is compared within a few units of
  // the last place rather than exactly.
  EXPECT_DOUBLE_EQ(sample_value(families, "virelle_test_latency_seconds_sum", {{"kind", "a"}}), 10.863);
  EXPECT_EQ(sample_value(families, bucket, {{"kind", "empty"}, {"le", "+Inf"}}), 0);
}

TEST(Exposition, NamesOutsideTheFormatAreRefusedNamingThem) {
  struct Case {
    const char* metric;
    const char* label;
    const char* message;
  };
  // Each row has one bad name beside a good one, so the message shows which check refused it. A
  // colon is allowed in metric names but not in label names, and the quotes in the message make an
  // empty name visible.
  const std::vector<Case> cases = {
      {"9starts_with_a_digit", "l", "not a Prometheus metric name: \"9starts_with_a_digit\""},
      {"has-dash", "l", "not a Prometheus metric name: \"has-dash\""},
      {"", "l", "not a Prometheus metric name: \"\""},
      {"fine", "__reserved", "not a Prometheus label name: \"__reserved\""},
      {"fine", "with:colon", "not a Prometheus label name: \"with:colon\""},
      {"fine", "", "not a Prometheus label name: \"\""},
  };
  for (const Case& each : cases) {
    exposition out;
    try {
      out.sample(each.metric, {{each.label, "v"}}, 1.0);
      // Reached only when the name was accepted; without it a missing exception would let the case
      // pass unnoticed.
      ADD_FAILURE() << each.metric << " / " << each.label << " was taken";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), each.message);
    }
  }
}

// Equal bounds would give two buckets with the same le label, and an infinite one would repeat the
// +Inf bucket that the exposition adds itself. An empty list of bounds is accepted.
TEST(Histogram, BoundsMustBeFiniteAndIncreasing) {
  EXPECT_THROW(histogram({1, 1}), std::invalid_argument);
  EXPECT_THROW(histogram({2, 1}), std::invalid_argument);
  EXPECT_THROW(histogram({1, std::numeric_limits<double>::infinity()}), std::invalid_argument);
  EXPECT_NO_THROW(histogram({}));
}

// The checker itself: each of these breaks one rule of the format, and it must say so.
TEST(ExpositionChecker, RefusesTextsThatBreakTheFormat) {
  // The histogram text without a remark breaks the cumulative rule: its count falls from 2 at
  // le="1" to 1 at le="+Inf".
  const std::vector<std::string> broken = {
      "# HELP a_total x\n# TYPE a_total counter\na_total 1",                             // no final line feed
      "a_total 1\n",                                                                        // no HELP/TYPE
      "# HELP a_total x\n# TYPE a_total counter\na_total{l=\"x\\t\"} 1\n",                 // unknown escape
      "# HELP a_total x\n# TYPE a_total counter\na_total -1\n",                            // counter below 0
      "# HELP a x\n# TYPE a counter\na 1\n",                                                // counter without _total
      "# HELP g x\n# TYPE g gauge\ng 1\ng 2\n",                                             // series twice
      "# HELP h x\n# TYPE h histogram\nh_bucket{le=\"1\"} 2\nh_bucket{le=\"+Inf\"} 1\nh_sum 1\nh_count 1\n",
      "# HELP h x\n# TYPE h histogram\nh_bucket{le=\"1\"} 1\nh_sum 1\nh_count 1\n",          // no +Inf
      "# HELP h x\n# TYPE h histogram\nh_bucket{le=\"+Inf\"} 2\nh_sum 1\nh_count 1\n",      // count differs
      "# HELP g x\n# TYPE g gauge\ng 1 2 3\n",                                              // trailing junk
  };
  for (const std::string& text : broken) {
    const auto checked = test_support::check_exposition(text);
    if (checked.status == 3) GTEST_SKIP() << "Debian's python3-prometheus-client is not installed: " << checked.errors;
    // Exactly 1 is asked for, so a checker that ended with some other status is not taken for a
    // refusal.
    EXPECT_EQ(checked.status, 1) << "taken: " << text;
    EXPECT_FALSE(checked.errors.empty()) << text;
  }
}

}  // namespace
}  // namespace virelle::metrics
