// The collector program as a whole: started as a child process against an
// embedded broker, fed with keyed events, its output topics read back.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <thread>
#include <optional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.hpp"
#include "tests/support/kafka_admin.hpp"
#include "temp_file.hpp"
#include "tests/support/embedded_broker.hpp"
#include "tests/support/kafka_env.hpp"
#include "tests/support/local_address.hpp"
#include "tests/support/topic_io.hpp"

namespace virelle {
namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::committed_offset;
using testing::TempFile;
using test_support::EmbeddedBroker;
using test_support::OutgoingMessage;
using test_support::ReadLimits;
using test_support::unique_topic_name;

// Runs the collector executable as a separate process and judges it by what a user sees: exit
// status, standard output, standard error and the messages on its output topics. The free helpers
// build input events and the exact texts expected back. Tests of arguments, configuration and an
// unreachable broker start the program directly. The CollectorOnBroker tests get a broker, three
// topics and a configuration from SetUp, feed the input before the collector starts, wait for
// output that proves the input was processed, and only then send a stop signal. Standard error is
// judged as a whole after the process has ended, since it grows while the collector runs.
const std::string collector_program = VIRELLE_COLLECTOR_PATH;

// A tweet event as the generator writes it.
OutgoingMessage tweet_event(std::optional<std::string> key, bool first, const std::string& msg, int t,
                            const std::string& m, int tweet_id, int cascade = 0) {
  // The text is pasted together without any escaping, so `msg` reaches the collector byte for
  // byte, quotes and invalid bytes included. `m` is a string for the same reason: a spelling such
  // as 1e-05 is sent as written. A key of nullopt sends a message without a key.
  return {std::move(key),
          "{\"type\": \"" + std::string(first ? "tweet" : "retweet") + "\", \"msg\": \"" + msg + "\", \"t\": " +
              std::to_string(t) + ", \"m\": " + m + ", \"tweet_id\": " + std::to_string(tweet_id) +
              ", \"info\": \"cascade=" + std::to_string(cascade) + "\"}"};
}

// "%f" writes six decimals, so 600 becomes 600.000000, the form used in the text payloads and in
// the keys of the size messages. Text beyond 63 characters would be cut, far above the values used
// here.
std::string f(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

// Builds the text form of a series, in which the cascade id and the message stand unquoted, so the
// result is not meant for a JSON parser. For example serie("18", "second", 600, {700}, {0}) gives
// "cid":18,"msg":second,"T_obs":600.000000,"times":[700.000000],"magnitudes":[0.000000] after the
// type.
std::string serie(const std::string& cid, const std::string& msg, double T_obs, const std::vector<double>& times,
                  const std::vector<double>& magnitudes) {
  std::string out = "{\"type\": \"serie\", \"cid\":" + cid + ",\"msg\":" + msg + ",\"T_obs\":" + f(T_obs) +
                    ",\"times\":[";
  // The comma goes before every element but the first, so an empty vector gives [] and one element
  // gives no comma.
  for (std::size_t i = 0; i < times.size(); ++i) out += (i ? "," : "") + f(times[i]);
  out += "],\"magnitudes\":[";
  for (std::size_t i = 0; i < magnitudes.size(); ++i) out += (i ? "," : "") + f(magnitudes[i]);
  return out + "]}";
}

// The count is written as an integer and the end time with six decimals; the comparison is on
// exact text, so the two must not be mixed up.
std::string size(const std::string& cid, int n_tot, double t_end) {
  return "{\"type\": \"size\", \"cid\":" + cid + ",\"n_tot\":" + std::to_string(n_tot) + ",\"t_end\":" + f(t_end) +
         "}";
}

// Keeps the order of arrival, which the tests compare along with the contents.
std::vector<std::string> payloads(const std::vector<test_support::ConsumedMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& message : messages) out.push_back(message.payload);
  return out;
}

// A message without a key stays nullopt and so differs from one with an empty key.
std::vector<std::optional<std::string>> keys(const std::vector<test_support::ConsumedMessage>& messages) {
  std::vector<std::optional<std::string>> out;
  for (const auto& message : messages) out.push_back(message.key);
  return out;
}

// Messages the collector reports as skipped: the lines it wrote plus the
// counts of those it held back.
int skipped_count(const std::string& standard_error) {
  // Both kinds of report must be added: two skip lines and one "3 more skipped messages were not
  // reported" make 5. Counting the lines alone would depend on how many the collector chose to
  // hold back.
  int count = 0;
  static const std::regex line("collector: skipped the message at topic");
  static const std::regex held("(\\d+) more skipped messages were not reported");
  // The distance between the first match and the end iterator is the number of matches, so the
  // text need not be split into lines.
  count += static_cast<int>(std::distance(std::sregex_iterator(standard_error.begin(), standard_error.end(), line),
                                          std::sregex_iterator()));
  for (auto it = std::sregex_iterator(standard_error.begin(), standard_error.end(), held);
       it != std::sregex_iterator(); ++it)
    count += std::stoi((*it)[1]);
  return count;
}

TEST(CollectorProgram, WrongArgumentCountPrintsTheUsageLine) {
  // One argument too few and one too many: the program takes exactly one file name. Both print the
  // usage on standard output and end with status 0, unlike a bad configuration, which ends with 1.
  const std::vector<std::vector<std::string>> argument_lists{{}, {"a.ini", "b.ini"}};
  for (const auto& arguments : argument_lists) {
    ChildProcess collector(collector_program, arguments);
    EXPECT_EQ(collector.waitFor(30s), 0);
    EXPECT_EQ(collector.standardOutput(), "Usage : " + collector_program + " <config-filename>\n");
    EXPECT_EQ(collector.standardError(), "");
  }
}

TEST(CollectorProgram, UnreadableOrIncompleteConfigurationEndsTheProgram) {
  // Sets only the broker and one observation window, so that the refusal has to list all five
  // missing settings in one message, in a fixed order.
  const TempFile incomplete("[kafka]\nbrokers=127.0.0.1:1\n[times]\nobservation=60\n");
  // Derived from the path of a file that exists, so the directory is valid and only the file
  // itself is missing.
  const std::string absent = incomplete.path() + ".absent";
  const struct {
    std::string path, message;
  } cases[] = {
      {absent, collector_program + ": Cannot open \"" + absent + "\" for reading parameters.\n"},
      {incomplete.path(), collector_program + ": Configuration file \"" + incomplete.path() +
                              "\" does not set [topic] in, [topic] out_series, [topic] out_properties, "
                              "[times] terminated, [cascade] min_cascade_size.\n"},
  };
  for (const auto& c : cases) {
    ChildProcess collector(collector_program, {c.path});
    EXPECT_EQ(collector.waitFor(30s), 1);
    EXPECT_EQ(collector.standardError(), c.message);
    EXPECT_EQ(collector.standardOutput(), "");
  }
}

// The reader's warnings come first, so that a skipped key shows why a setting is missing or a
// section refused; the refusal follows.
TEST(CollectorProgram, ReaderWarningsComeBeforeTheRefusal) {
  const struct {
    std::string text, message;
  } cases[] = {
      {"[kafka]\nbrokers=b:1\n[topic]\nin=i\nout_series=s\nout_properties=p\n[times]\nterminatd=1800\n"
       "[cascade]\nmin_cascade_size=2x\n",
       "collector: warning: \"P\" line 8: unknown key \"terminatd\" in [times] skipped (did you mean \"terminated\"?)\n"
       "collector: warning: \"P\" line 10: min_cascade_size=2x read as 2 (\"x\" ignored)\n"
       "NAME: Configuration file \"P\" does not set [times] terminated.\n"},
      {"[kafka]\nbrokers=b:1\n[topic]\nin=i\nout_series=s\nout_properties=p\n[times]\nterminated=1800\n"
       "[cascade]\nmin_cascade_size=2\n[Report]\ninterval=5\n[report]\nevery=5\n",
       "collector: warning: \"P\" line 12: key \"interval\" skipped: the collector reads no section [Report] (did you "
       "mean [report]?)\n"
       "NAME: Configuration file \"P\": unknown key \"every\" in section [report].\n"},
  };
  for (const auto& c : cases) {
    const TempFile file(c.text);
    // The pattern includes the quotation marks, so a capital P elsewhere in the message is left
    // alone.
    std::string expected = std::regex_replace(c.message, std::regex("\"P\""), "\"" + file.path() + "\"");
    expected = std::regex_replace(expected, std::regex("NAME"), collector_program);
    ChildProcess collector(collector_program, {file.path()});
    EXPECT_EQ(collector.waitFor(30s), 1);
    EXPECT_EQ(collector.standardError(), expected);
    EXPECT_EQ(collector.standardOutput(), "");
  }
}

// With no broker to be reached, the collector waits for one, and its status says which broker it
// cannot reach and why, in the client's words; the client's problems come as concise lines naming
// the broker, each at most once per 10 s, and none of the client's own raw lines ("%3|...").
TEST(CollectorProgram, AnUnreachableBrokerIsNamedWithTheClientsReasonWhileItWaits) {
  // Nothing listens at this address, so a connection is refused at once rather than timing out,
  // which gives the fixed reason expected below.
  const std::string address = test_support::closed_local_address();
  const TempFile file("[kafka]\nbrokers=" + address +
                      "\n[topic]\nin=tweets\nout_series=s\nout_properties=p\n[times]\nterminated=5\n[cascade]\n"
                      "min_cascade_size=1\n[consumerConfig]\noffset_reset=earliest\ngroup_id=g\n[report]\ninterval=1\n");
  ChildProcess collector(collector_program, {file.path()});
  const auto started = std::chrono::steady_clock::now();
  // The status line's wording: the lag part tells that no partition is assigned and adds the
  // broker with the client's reason. With interval=1 the status is written often enough to be
  // found soon after the first refusal.
  const std::string why = "lag: no partition assigned (broker " + address + " unreachable: Connect to ipv4#" + address +
                          " failed: Connection refused)\n";
  const auto deadline = started + 60s;
  // Polls until the reason shows up. The check that the process still runs ends the test at once
  // if the collector gives up, instead of after the 60 s.
  while (collector.standardError().find(why) == std::string::npos) {
    ASSERT_TRUE(collector.running()) << collector.standardError();
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << collector.standardError();
    std::this_thread::sleep_for(100ms);
  }
  // Gives the client time for further failed connections, so that the limit on repeated lines is
  // put to the test.
  std::this_thread::sleep_for(3s);
  collector.signal(SIGTERM);
  ASSERT_TRUE(collector.waitFor(30s).has_value()) << collector.standardError();
  // Measured after the process has ended, so it covers the whole time in which lines could be
  // written.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  const std::string errors = collector.standardError();
  // Counts identical problem lines; the text of the whole line is the key, so different problems
  // are limited separately.
  std::map<std::string, int> problems;
  std::istringstream lines(errors);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(line.starts_with("%")) << line;
    if (line.starts_with("collector: Kafka ")) ++problems[line];
  }
  // count() on a map is 0 or 1, so this asks whether the line is there; how often it came is
  // judged in the loop below.
  EXPECT_EQ(problems.count("collector: Kafka broker " + address + ": Connect to ipv4#" + address +
                           " failed: Connection refused"),
            1u)
      << errors;
  // One line at the start and one more per full 10 s: a run of 4 s allows 4 / 10 + 1 = 1, a run of
  // 12 s allows 2.
  for (const auto& [line, count] : problems) EXPECT_LE(count, seconds.count() / 10 + 1) << line;
}

// Gives each test its own broker, topics and group, so offsets and messages of one test cannot
// reach another. The child process is a local of the test body and is therefore gone before the
// broker and the configuration file are destroyed.
class CollectorOnBroker : public ::testing::Test {
 protected:
  void SetUp() override {
    input = unique_topic_name("tweets");
    series = unique_topic_name("series");
    sizes = unique_topic_name("sizes");
    group = unique_topic_name("collector");
    // The broker must be up before the configuration is written, because its address goes into the
    // text.
    broker.emplace(std::vector<std::string>{input, series, sizes});
    // Two windows, 600 and 1200, mean two size messages per finished cascade. A cascade is over
    // after 1800 without an event and needs two tweets to be published then. offset_reset=earliest
    // lets the new group read what was fed before the collector started. The text ends with a
    // newline so that tests can append further sections.
    config_text = "[kafka]\nbrokers=" + broker->bootstrap() + "\n[topic]\nin=" + input +
                   "\nout_series=" + series + "\nout_properties=" + sizes +
                   "\n[times]\nobservation=600\nobservation=1200\nterminated=1800\n[cascade]\nmin_cascade_size=2\n"
                   "[consumerConfig]\noffset_reset=earliest\ngroup_id=" +
                   group + "\n";
    config.emplace(config_text);
  }

  // Called before the collector starts, which makes the order and the offsets of the input known:
  // the first message has offset 0.
  void feed(const std::vector<OutgoingMessage>& messages) {
    test_support::produce_messages(broker->bootstrap(), input, messages);
  }

  // Reads `topic` until `expected` messages arrived, then a little longer to
  // see that nothing more comes.
  std::vector<test_support::ConsumedMessage> read(const std::string& topic, std::size_t expected) {
    // If fewer messages than expected arrive, the short list is returned as it is and the caller's
    // comparison shows what is missing.
    auto messages = test_support::read_topic(broker->bootstrap(), topic, ReadLimits{expected, 60s, 90s});
    // Asking for one more than expected makes a surplus message visible; its absence is accepted
    // after the shorter limits. The second result replaces the first, so it must hold the topic
    // from its beginning.
    if (messages.size() == expected)
      messages = test_support::read_topic(broker->bootstrap(), topic, ReadLimits{expected + 1, 2s, 30s});
    return messages;
  }

  // `config_text` is kept beside the file made from it, so that a test can write a variant with
  // extra sections for the same topics.
  std::string input, series, sizes, group, config_text;
  // Optional because it can be built only in SetUp, once the topic names are chosen.
  std::optional<EmbeddedBroker> broker;
  std::optional<TempFile> config;
};

TEST_F(CollectorOnBroker, PublishesExactTextsSkipsGarbageAndStopsOnSigterm) {
  // Holds escaped quotes, braces and the very text that separates the message from the magnitude.
  // The message must come back unchanged, so its end cannot be taken at the first quote or the
  // first separator.
  const std::string odd_message = "hello, \\\"world\\\" {\"t\": 1} \", \"m\": 2";
  // At 700 source 0's cascade 17, begun at 0, has passed 600. At 2000 its last event, at 100, is
  // 1900 old, more than 1800, so it is over and gets its final series but none for 1200. Cascade
  // 18, begun at 700, is then 1300 old and gets both windows. Source 1's cascade 17 ends at 3000,
  // its last event being at 10.
  feed({
      tweet_event("0", true, odd_message, 0, "2.5", 17),    // source 0, cascade 17
      tweet_event("0", false, "None", 100, "1", 17),
      tweet_event("1", true, "other source", 0, "1", 17),  // source 1 has its own cascade 17
      {"0", "not a tweet event"},                           // skipped
      tweet_event(std::nullopt, true, "no key", 5, "1", 99),  // skipped
      tweet_event("0", true, "second", 700, "1e-05", 18),   // 17 reaches 600
      tweet_event("1", false, "None", 10, "1", 17),
      tweet_event("0", false, "None", 2000, "1", 18),       // 17 is over; 18 reaches 600 and 1200
      {"x", tweet_event("0", true, "bad key", 1, "1", 5).payload},  // skipped
      tweet_event("1", true, "third", 3000, "1", 40),       // source 1's 17 is over
  });
  ChildProcess collector(collector_program, {config->path()});

  const auto series_read = read(series, 5);
  const auto sizes_read = read(sizes, 4);
  // A final series has the time of the last event as T_obs, here 100 and 10. The magnitudes are
  // rounded: 2.5 is published as 3 and 1e-05 as 0. Both series of 18 hold only the tweet at 700,
  // not the retweet at 2000 that made them due.
  EXPECT_EQ(payloads(series_read),
            (std::vector<std::string>{serie("17", odd_message, 600, {0, 100}, {3, 1}),
                                      serie("17", odd_message, 100, {0, 100}, {3, 1}),
                                      serie("18", "second", 600, {700}, {0}),
                                      serie("18", "second", 1200, {700}, {0}),
                                      serie("17", "other source", 10, {0, 10}, {1, 1})}));
  EXPECT_EQ(keys(series_read), std::vector<std::optional<std::string>>(series_read.size(), std::nullopt));
  // One size message per window for each of the two finished cascades. The payloads of a cascade
  // are equal; only the key, checked next, tells the window.
  EXPECT_EQ(payloads(sizes_read),
            (std::vector<std::string>{size("17", 2, 100), size("17", 2, 100), size("17", 2, 10), size("17", 2, 10)}));
  EXPECT_EQ(keys(sizes_read),
            (std::vector<std::optional<std::string>>{"600.000000", "1200.000000", "600.000000", "1200.000000"}));

  // Sent only after all expected output was read, so the stop cannot cut the processing short.
  collector.signal(SIGTERM);
  EXPECT_EQ(collector.waitFor(60s), 0);
  const std::string standard_error = collector.standardError();
  // The garbage is the fourth message fed, hence offset 3. One report is checked word for word;
  // the others only by their number.
  EXPECT_NE(standard_error.find("collector: skipped the message at topic \"" + input +
                                "\" partition 0 offset 3: the payload does not start with {\"type\": \"\n"),
            std::string::npos)
      << standard_error;
  // The three are the garbage at offset 3, the message without a key at offset 4 and the one with
  // the key "x" at offset 8.
  EXPECT_EQ(skipped_count(standard_error), 3) << standard_error;
  EXPECT_EQ(collector.standardOutput(), "");
}

TEST_F(CollectorOnBroker, SigintCommitsTheConsumedOffsets) {
  // The event at 5000 comes 4990 after the last event of cascade 1, which is therefore over and
  // published. One message on the series topic thus proves that all three inputs were read.
  feed({tweet_event("4", true, "a", 0, "1", 1), tweet_event("4", false, "a", 10, "1", 1),
        tweet_event("4", true, "b", 5000, "1", 2)});
  ChildProcess collector(collector_program, {config->path()});
  // Signalled as soon as the output shows the input was read, well before the
  // client's own periodic commit (every 5 s after the assignment): the
  // offsets must be committed by the close on the way out.
  ASSERT_EQ(test_support::read_topic(broker->bootstrap(), series, ReadLimits{1, 60s, 90s}).size(), 1u);
  collector.signal(SIGINT);
  ASSERT_EQ(collector.waitFor(60s), 0) << collector.standardError();
  // A later member of the group resumes after the three messages read.
  EXPECT_EQ(committed_offset(broker->bootstrap(), group, input), 3);
}

// The broker goes away while the collector runs, then the user stops it: the final commit cannot
// be made, so the stop reports a failure (non-zero status) instead of claiming success, and it
// does not hang: the close is bounded by close_timeout_ms.
TEST_F(CollectorOnBroker, SigtermWithTheBrokerDownFailsWithinTheBound) {
  // Same topics and group as the fixture's configuration, with the close limited to 3 s; the wait
  // of 30 s below is far longer, so running into it means a hang and not a slow machine.
  const TempFile bounded(config_text + "[processing]\nclose_timeout_ms=3000\n");
  feed({tweet_event("4", true, "a", 0, "1", 1), tweet_event("4", false, "a", 10, "1", 1),
        tweet_event("4", true, "b", 5000, "1", 2)});
  ChildProcess collector(collector_program, {bounded.path()});
  // The broker may be stopped only after the input was consumed; otherwise there would be no
  // offsets left to commit and the stop would have nothing to fail at.
  ASSERT_EQ(test_support::read_topic(broker->bootstrap(), series, ReadLimits{1, 60s, 90s}).size(), 1u);
  broker->stop();
  collector.signal(SIGTERM);
  const auto status = collector.waitFor(30s);
  // Must be an ASSERT: the status is dereferenced on the next line.
  ASSERT_TRUE(status.has_value()) << "the stop hung: " << collector.standardError();
  EXPECT_NE(*status, 0) << collector.standardError();
  const std::string standard_error = collector.standardError();
  // Either ending is accepted, since the close may run into its time limit or be given an error
  // before that.
  EXPECT_TRUE(standard_error.find("did not finish within 3000 ms") != std::string::npos ||
              standard_error.find("stopping: ") != std::string::npos)
      << standard_error;
}

// Waits until the collector's standard error holds `text`; false after `limit`.
bool wait_for_line(ChildProcess& collector, const std::string& text, std::chrono::seconds limit = 60s) {
  // A collector that has ended counts as a failure at once, since no further line can come; a text
  // already there is found before the deadline is looked at.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (collector.standardError().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline || !collector.running()) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// A stream whose counts are known, event by event; the status lines must tell them.
TEST_F(CollectorOnBroker, StatusLinesCountWhatWasDone) {
  const TempFile reporting(config_text + "[report]\ninterval=1\n");
  // At 700 cascade 1 passes 600, but 2, begun at 200, is only 500 old; it follows at 900. At 3000
  // the last events of 1, 2 and 3 (100, 200 and 900) are all more than 1800 old. Cascades 1 and 3
  // have two tweets and give a final series and two sizes each; 2 has one and is only counted. Its
  // partial series was published all the same: the minimum size applies at the end.
  feed({
      tweet_event("0", true, "a", 0, "1", 1),
      tweet_event("0", false, "a", 100, "1", 1),
      tweet_event("0", false, "a", 150, "1", 9),   // unknown cascade: ignored
      tweet_event("0", true, "b", 200, "1", 2),
      {"0", "garbage"},                              // skipped
      tweet_event("0", true, "c", 700, "1", 3),     // partial series of 1 (600)
      tweet_event("0", false, "c", 900, "1", 3),    // partial series of 2 (600)
      tweet_event("0", true, "d", 3000, "1", 4),    // 1 and 3 over (final series, 2 sizes each), 2 over below 2
      tweet_event("0", false, "a", 3010, "1", 1),   // cascade already over: ignored
      tweet_event("0", false, "a", 3020, "1", 1),   // forgotten since, still known to be over: ignored
  });
  ChildProcess collector(collector_program, {reporting.path()});
  // Two partial and two final series; the counts are looked for only once the output is complete.
  ASSERT_EQ(read(series, 4).size(), 4u);
  ASSERT_EQ(read(sizes, 4).size(), 4u);
  // The skipped message is among the 10 read. Cascade 4 is the one still open, and lag 0 means
  // that nothing is left to read.
  const std::string counts =
      "10 events read, 1 skipped; 1 cascades open; published: 2 partial series (2 at 600 s, 0 at 1200 s), 2 final "
      "series, 4 size messages; 1 cascades over below min_cascade_size; retweets ignored: 2 after their cascade was "
      "judged over, 1 of an unknown cascade; lag: partition 0: 0";
  EXPECT_TRUE(wait_for_line(collector, "collector: caught up: lag 0 on every assigned partition (0); 10 events read\n"))
      << collector.standardError();
  // Earlier status lines may show smaller counts; the wait lasts until one shows the complete
  // ones. The newline at the end rules out a line that goes on.
  EXPECT_TRUE(wait_for_line(collector, "collector: status: " + counts + "\n")) << collector.standardError();
  collector.signal(SIGTERM);
  ASSERT_EQ(collector.waitFor(60s), 0) << collector.standardError();

  const std::string standard_error = collector.standardError();
  // The configuration must be the very first output, before any status or warning.
  EXPECT_TRUE(standard_error.starts_with("collector: configuration of \"" + reporting.path() +
                                         "\" (defaults filled in):\ncollector:   [kafka] brokers=" +
                                         broker->bootstrap() + "\n"))
      << standard_error;
  // The repeated key observation is shown once per value, in the order of the file. The output
  // format is not set in this file, so its line shows that defaults are listed too.
  for (const std::string line : {"collector:   [times] observation=600\ncollector:   [times] observation=1200\n",
                                 "collector:   [report] interval=1\n", "collector:   [output] format=text\n"})
    EXPECT_NE(standard_error.find(line), std::string::npos) << line << " not in\n" << standard_error;
  EXPECT_NE(standard_error.find("collector:   consumer option group.id=" + group + "\n"), std::string::npos)
      << standard_error;
  // Nothing was read after the last status line, so the totals at exit equal it, and this line
  // must be the last one written.
  EXPECT_TRUE(standard_error.ends_with("collector: at exit, since this start: " + counts + "\n")) << standard_error;
}

// Every output of a stream of awkward messages, read back by a strict JSON parser.
TEST_F(CollectorOnBroker, JsonOutputIsValidJsonWhateverTheMessagesHold) {
  const TempFile json_config(config_text + "[output]\nformat=json\n");
  // Built with a length, because a "\0" in a literal would end the string at that point when it is
  // converted.
  const std::string nul(1, '\0');
  const std::string m1 = "quote \" backslash \\ braces {\"t\": 1} \", \"m\": 2 end";
  const std::string m2 = "tab\tnewline\nnul" + nul + "bell\x07 del\x7f bad \xff\xfe end";
  // In turn: a lone Latin-1 byte, a valid two-byte character, a valid four-byte one, an encoded
  // surrogate, which UTF-8 forbids, and a three-byte character cut after two bytes.
  const std::string m4 = "latin1 caf\xe9, caf\xc3\xa9, \xf0\x9f\x98\x80, surrogate \xed\xa0\x80, cut \xe2\x82";
  const std::string fffd = "\xEF\xBF\xBD";
  // Each cascade's info is its first tweet's (cascade=N, the data set's cascade), whatever its
  // retweets carry.
  feed({
      tweet_event("0", true, m1, 0, "1", 5, 11),
      tweet_event("0", false, "None", 10, "2", 5, 99),
      tweet_event("0", true, m2, 700, "3", 6, 12),   // partial series of source 0's 5 (600)
      tweet_event("0", false, "None", 710, "4", 6, 99),
      tweet_event("0", true, "\xff never published", 5000, "1", 7),  // 5 and 6 over
      tweet_event("1", true, m4, 0, "5", 5, 14),
      tweet_event("1", false, "None", 1, "6", 5, 99),
      tweet_event("1", true, "x", 4000, "1", 8),  // source 1's 5 over
  });
  ChildProcess collector(collector_program, {json_config.path()});
  const auto series_read = read(series, 4);
  const auto sizes_read = read(sizes, 6);
  collector.signal(SIGTERM);
  EXPECT_EQ(collector.waitFor(60s), 0) << collector.standardError();

  std::vector<nlohmann::json> parsed_series, parsed_sizes;
  for (const auto& message : series_read) {
    SCOPED_TRACE(message.payload);
    // parse throws on anything that is not JSON, control characters and invalid UTF-8 in strings
    // included; the trace above adds the payload to the failure message.
    ASSERT_NO_THROW(parsed_series.push_back(nlohmann::json::parse(message.payload)));
  }
  for (const auto& message : sizes_read) {
    SCOPED_TRACE(message.payload);
    ASSERT_NO_THROW(parsed_sizes.push_back(nlohmann::json::parse(message.payload)));
  }
  using nlohmann::json;
  // Compared as parsed values, so the order of the fields and the spelling of the numbers do not
  // matter: 600 equals 600.000000. The cascade id must be a string here.
  const auto serie_json = [](const std::string& cid, const std::string& msg, double T_obs,
                             const std::vector<double>& times, const std::vector<double>& magnitudes, bool final,
                             int source, const std::string& info) {
    return json{{"type", "serie"}, {"cid", cid},     {"msg", msg},     {"T_obs", T_obs},
                {"times", times},  {"magnitudes", magnitudes}, {"final", final}, {"source", source},
                {"info", info}};
  };
  // Control characters survive the round trip, the NUL included; only the two bytes that are not
  // UTF-8 change, each into one U+FFFD.
  const std::string m2_read = "tab\tnewline\nnul" + nul + "bell\x07 del\x7f bad " + fffd + fffd + " end";
  // The number of replacements is part of the check: one for the Latin-1 byte, three for the
  // surrogate, whose bytes are replaced one by one, and a single one for the cut character, whose
  // two bytes form a valid beginning.
  const std::string m4_read = "latin1 caf" + fffd + ", caf\xc3\xa9, \xf0\x9f\x98\x80, surrogate " + fffd + fffd +
                              fffd + ", cut " + fffd;
  EXPECT_EQ(parsed_series,
            (std::vector<json>{serie_json("5", m1, 600, {0, 10}, {1, 2}, false, 0, "cascade=11"),
                               serie_json("5", m1, 10, {0, 10}, {1, 2}, true, 0, "cascade=11"),
                               serie_json("6", m2_read, 710, {700, 710}, {3, 4}, true, 0, "cascade=12"),
                               serie_json("5", m4_read, 1, {0, 1}, {5, 6}, true, 1, "cascade=14")}));
  const auto size_json = [](const std::string& cid, int n_tot, double t_end, int source, const std::string& info) {
    return json{{"type", "size"},   {"cid", cid},       {"n_tot", n_tot},
                {"t_end", t_end},   {"source", source}, {"info", info}};
  };
  EXPECT_EQ(parsed_sizes, (std::vector<json>{size_json("5", 2, 10, 0, "cascade=11"), size_json("5", 2, 10, 0, "cascade=11"),
                                             size_json("6", 2, 710, 0, "cascade=12"), size_json("6", 2, 710, 0, "cascade=12"),
                                             size_json("5", 2, 1, 1, "cascade=14"), size_json("5", 2, 1, 1, "cascade=14")}));
  // The format changes the payload only; the keys are the same window texts as in the text form.
  EXPECT_EQ(keys(sizes_read), (std::vector<std::optional<std::string>>{"600.000000", "1200.000000", "600.000000",
                                                                       "1200.000000", "600.000000", "1200.000000"}));
}

// A second SIGTERM ends a stop that waits for the broker at once.
TEST_F(CollectorOnBroker, ASecondSignalEndsTheStopAtOnce) {
  feed({tweet_event("4", true, "a", 0, "1", 1), tweet_event("4", false, "a", 10, "1", 1),
        tweet_event("4", true, "b", 5000, "1", 2)});
  ChildProcess collector(collector_program, {config->path()});
  ASSERT_EQ(test_support::read_topic(broker->bootstrap(), series, ReadLimits{1, 60s, 90s}).size(), 1u);
  // Without the broker the first signal's stop cannot complete its commit and keeps waiting, which
  // leaves time for the second signal to arrive during it.
  broker->stop();
  collector.signal(SIGTERM);
  // Two equal signals sent back to back can be merged into one while the first is pending; the
  // pause lets the first be handled.
  std::this_thread::sleep_for(500ms);
  collector.signal(SIGTERM);
  const auto status = collector.waitFor(5s);
  ASSERT_TRUE(status.has_value()) << collector.standardError();
  // The usual status for an end by a signal: SIGTERM is 15, so 143. It tells this ending apart
  // from a completed stop (0).
  EXPECT_EQ(*status, 128 + SIGTERM);
  EXPECT_NE(collector.standardError().find("second stop signal"), std::string::npos) << collector.standardError();
}

// An error that quotes the configuration (here the name of the input topic, which the exactly-once
// mode looks up first) reaches the terminal escaped, like every other line of the collector.
TEST_F(CollectorOnBroker, AnErrorQuotingTheConfigurationIsWrittenEscaped) {
  // The name holds an escape sequence that sets a terminal's title, closed by the bell character,
  // and U+009B, a control character of two bytes in UTF-8. Printed raw, they would act on the
  // terminal.
  const TempFile file("[kafka]\nbrokers=" + broker->bootstrap() + "\n[topic]\nin=in\x1b]0;PWNED\x07\xc2\x9b" +
                      "\nout_series=" + series + "\nout_properties=" + sizes +
                      "\n[times]\nterminated=5\n[cascade]\nmin_cascade_size=1\n[consumerConfig]\ngroup_id=" + group +
                      "\n[processing]\nguarantee=exactly_once\n[report]\ninterval=0\n");
  ChildProcess collector(collector_program, {file.path()});
  EXPECT_EQ(collector.waitFor(60s), 1);
  const std::string errors = collector.standardError();
  EXPECT_NE(errors.find(collector_program + ": input topic \"in\\x1b]0;PWNED\\x07\\u009b\" does not exist"),
            std::string::npos)
      << errors;
  // Searches the whole of standard error, since the configuration listing could show the name as
  // well as the error does.
  for (const std::string raw : {"\x1b", "\x07", "\xc2\x9b"}) EXPECT_EQ(errors.find(raw), std::string::npos) << errors;
}

}  // namespace
}  // namespace virelle
