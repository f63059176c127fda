// The JSON form of the results: strings escaped, bytes that are not UTF-8
// replaced, every output read back by a strict JSON parser.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "output/json_string.hpp"
#include "output/result_json.hpp"
#include "tweetCascade.hpp"

namespace virelle {
namespace {

using json = nlohmann::json;

const std::string fffd = "\xEF\xBF\xBD";  // U+FFFD

std::string as_json(const std::string& bytes) {
  std::string out;
  append_json_string(out, bytes);
  return out;
}

struct StringCase {
  const char* name;
  std::string bytes;
  std::string expected;  // the JSON text, quotes included
};

class JsonString : public ::testing::TestWithParam<StringCase> {};

TEST_P(JsonString, EscapesAndReplaces) {
  const std::string out = as_json(GetParam().bytes);
  EXPECT_EQ(out, GetParam().expected);
  // A strict parser takes it (RFC 8259, UTF-8 checked), and writes what it
  // read back the same way.
  const json parsed = json::parse(out);
  ASSERT_TRUE(parsed.is_string());
  EXPECT_EQ(parsed.dump(), out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonString,
    ::testing::Values(
        StringCase{"Empty", "", "\"\""},
        StringCase{"PlainText", "hello, world / {x}", "\"hello, world / {x}\""},
        StringCase{"QuoteAndBackslash", "a\"b\\c\\\"", "\"a\\\"b\\\\c\\\\\\\"\""},
        StringCase{"ShortControlEscapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        StringCase{"OtherControlsAsUnicodeEscapes", std::string("\x00\x01\x1b\x1f", 4), "\"\\u0000\\u0001\\u001b\\u001f\""},
        StringCase{"DeleteStaysAsItIs", "\x7f", "\"\x7f\""},
        StringCase{"ValidSequencesOfEveryLength", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        StringCase{"EdgesOfEveryLength", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                   "\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\""},
        StringCase{"StrayContinuationByte", "a\x80z", "\"a" + fffd + "z\""},
        StringCase{"BytesThatNeverStartASequence", "\xC0\xC1\xF5\xFF", "\"" + fffd + fffd + fffd + fffd + "\""},
        StringCase{"OverlongTwoBytes", "\xC0\xAF", "\"" + fffd + fffd + "\""},
        StringCase{"OverlongThreeBytes", "\xE0\x80\xAF", "\"" + fffd + fffd + fffd + "\""},
        StringCase{"EncodedSurrogate", "\xED\xA0\x80", "\"" + fffd + fffd + fffd + "\""},
        StringCase{"AboveTheLastCodePoint", "\xF4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""},
        StringCase{"TruncatedAtTheEnd", "ok\xE2\x82", "\"ok" + fffd + "\""},
        StringCase{"TruncatedBeforeAQuote", "\xF0\x9F\x98\"", "\"" + fffd + "\\\"\""},
        // The example of the Unicode Standard (chapter 3, U+FFFD substitution of maximal subparts).
        StringCase{"MaximalSubparts", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                   "\"a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Only quotes, backslashes and control characters escaped, the bytes left as
// they are: JSON exactly when `bytes` is valid UTF-8.
std::string naive_json(const std::string& bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Random bytes, mostly the ones that make or break UTF-8 sequences: the
// output is always JSON; when the input is valid UTF-8 it is kept as it is,
// and otherwise some byte was replaced. The parser's own UTF-8 check is the
// reference.
TEST(JsonStringProperty, AnyBytesGiveJsonAndValidTextIsKept) {
  std::mt19937 engine(13);
  const unsigned char interesting[] = {'a', '"', '\\', 0x00, 0x1f, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf,
                                       0xc0, 0xc2, 0xdf, 0xe0, 0xe1, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  std::uniform_int_distribution<std::size_t> length(0, 24), pick(0, sizeof interesting - 1);
  int valid_inputs = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(length(engine), '\0');
    for (char& c : bytes) c = static_cast<char>(interesting[pick(engine)]);
    const std::string out = as_json(bytes);
    json parsed;
    ASSERT_NO_THROW(parsed = json::parse(out)) << naive_json(bytes);
    ASSERT_TRUE(parsed.is_string());
    const bool input_is_utf8 = json::accept(naive_json(bytes));
    if (input_is_utf8) {
      ++valid_inputs;
      EXPECT_EQ(parsed.get<std::string>(), bytes);
    } else {
      EXPECT_NE(parsed.get<std::string>().find(fffd), std::string::npos) << naive_json(bytes);
    }
  }
  // Both branches ran.
  EXPECT_GT(valid_inputs, 100);
  EXPECT_LT(valid_inputs, 19000);
}

// A cascade of two events; its info is the first one's.
std::shared_ptr<tweetCascade> cascade_with(const std::string& cid, const std::string& msg,
                                           const std::string& info = "cascade=9") {
  Tweet first;
  first.type = "tweet";
  first.msg = msg;
  first.info = info;
  first.t = 100;
  first.m = 3;
  auto cascade = std::make_shared<tweetCascade>(cid, first, 1800);
  Tweet second = first;
  second.t = 160;
  second.m = -2;
  second.info = "a retweet's own info";
  cascade->update(second);
  return cascade;
}

TEST(ResultJson, SeriesHasTheTextFormsFieldsPlusFinalSourceAndInfo) {
  const auto cascade = cascade_with("0042", "a \"quoted\" \\ line\nend \xFF", "cascade=\"7\"\xFF");
  for (const bool final : {false, true}) {
    const std::string text = series_json(*cascade, final ? 160 : 600, {.source = 7, .final = final});
    const json series = json::parse(text);
    EXPECT_EQ(series.size(), 9u) << text;
    EXPECT_EQ(series.at("type"), "serie");
    EXPECT_EQ(series.at("cid"), "0042");  // a string: ids may have leading zeros or many digits
    EXPECT_EQ(series.at("msg"), "a \"quoted\" \\ line\nend " + fffd);
    EXPECT_EQ(series.at("T_obs"), final ? 160.0 : 600.0);
    EXPECT_EQ(series.at("times"), json::array({100.0, 160.0}));
    EXPECT_EQ(series.at("magnitudes"), json::array({3.0, -2.0}));
    EXPECT_EQ(series.at("final"), final);
    EXPECT_EQ(series.at("source"), 7);
    EXPECT_EQ(series.at("info"), "cascade=\"7\"" + fffd);  // the first tweet's
    // The numbers are written as in the text form.
    EXPECT_NE(text.find("\"times\":[100.000000,160.000000],\"magnitudes\":[3.000000,-2.000000]"), std::string::npos)
        << text;
  }
}

TEST(ResultJson, SizeHasTheTextFormsFieldsPlusSourceAndInfo) {
  const std::string text = size_json(*cascade_with("17", "m"), 4294967295u);
  EXPECT_EQ(text, "{\"type\": \"size\", \"cid\":\"17\",\"n_tot\":2,\"t_end\":160.000000,\"source\":4294967295,"
                  "\"info\":\"cascade=9\"}");
  const json size = json::parse(text);
  EXPECT_EQ(size.at("n_tot"), 2);
  EXPECT_EQ(size.at("t_end"), 160.0);
  EXPECT_EQ(size.at("source"), 4294967295u);
}

}  // namespace
}  // namespace virelle
