// The source processor end to end: its posts go through real producers to an
// in-process mock cluster and are read back as a consumer sees them.
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SourceProcessor.hpp"
#include "collectorParams.hpp"
#include "mock_cluster.hpp"
#include "temp_file.hpp"
#include "virelleProducer.hpp"

namespace virelle {
namespace {

using testing::MockCluster;
using testing::TempFile;
using testing::Keys;
using testing::Texts;

// Expected texts, written with printf so that they do not share code with the
// collector's own rendering.
std::string f(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

std::string list(const std::vector<double>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + f(values[i]);
  return out + "]";
}

// Series of a cascade whose events all have magnitude 1, the magnitude the
// tests use unless they say otherwise.
std::string serie(const std::string& cid, const std::string& msg, double T_obs, const std::vector<double>& times,
                  std::optional<std::vector<double>> magnitudes = std::nullopt) {
  const auto m = magnitudes ? *magnitudes : std::vector<double>(times.size(), 1.0);
  return "{\"type\": \"serie\", \"cid\":" + cid + ",\"msg\":" + msg + ",\"T_obs\":" + f(T_obs) +
         ",\"times\":" + list(times) + ",\"magnitudes\":" + list(m) + "}";
}

std::string size(const std::string& cid, int n_tot, double t_end) {
  return "{\"type\": \"size\", \"cid\":" + cid + ",\"n_tot\":" + std::to_string(n_tot) + ",\"t_end\":" + f(t_end) +
         "}";
}

Tweet event(const std::string& type, std::int32_t t, std::int32_t m = 1, double source = 1, std::string msg = "") {
  Tweet tweet;
  tweet.type = type;
  tweet.source = source;
  tweet.msg = msg.empty() ? type + "@" + std::to_string(t) : std::move(msg);
  tweet.t = t;
  tweet.m = m;
  return tweet;
}

class ProcessorOnMockCluster : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cluster = std::make_unique<MockCluster>(); }
  static void TearDownTestSuite() { cluster.reset(); }

  void SetUp() override {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    series_topic = "series-" + test;
    sizes_topic = "sizes-" + test;
    cluster->createTopic(series_topic);
    cluster->createTopic(sizes_topic);
    const Configuration client{{"bootstrap.servers", cluster->bootstraps()}};
    series = std::make_unique<serie_Producer>(series_topic, client);
    sizes = std::make_unique<size_Producer>(sizes_topic, client);
  }

  // A processor for source 1 with the given settings, read from a file as the
  // program reads them.
  std::unique_ptr<Processor> processor(const std::vector<int>& windows, int terminated, int min_cascade_size,
                                       std::int32_t source = 1) {
    std::string text = "[times]\n";
    for (const int w : windows) text += "observation=" + std::to_string(w) + "\n";
    text += "terminated=" + std::to_string(terminated) + "\n[cascade]\nmin_cascade_size=" +
            std::to_string(min_cascade_size) + "\n";
    const TempFile file(text);
    return std::make_unique<Processor>(*series, *sizes, params::collector(file.path()), source);
  }

  Texts published_series() const { return testing::payloads(testing::read_topic(cluster->bootstraps(), series_topic)); }
  std::vector<testing::Record> published_sizes() const { return testing::read_topic(cluster->bootstraps(), sizes_topic); }

  static std::unique_ptr<MockCluster> cluster;
  std::string series_topic, sizes_topic;
  std::unique_ptr<serie_Producer> series;
  std::unique_ptr<size_Producer> sizes;
};

std::unique_ptr<MockCluster> ProcessorOnMockCluster::cluster;

TEST_F(ProcessorOnMockCluster, RetiresEarliestEndFirstWithFinalSeriesAndSizes) {
  auto p = processor({600, 1200}, 1800, 2);
  p->process(event("tweet", 0, 3, 1, "first"), "a");
  p->process(event("tweet", 50, 2, 1, "second"), "b");
  p->process(event("retweet", 60, 1), "b");
  p->process(event("retweet", 100, 4), "a");
  // Over for both: b (t_end 60) leaves before a (t_end 100); neither reached a window.
  p->process(event("tweet", 2000), "c");

  EXPECT_EQ(published_series(), (Texts{serie("b", "second", 60, {50, 60}, std::vector<double>{2, 1}),
                                       serie("a", "first", 100, {0, 100}, std::vector<double>{3, 4})}));
  const auto sizes_read = published_sizes();
  EXPECT_EQ(testing::keys(sizes_read), (Keys{"600.000000", "1200.000000", "600.000000", "1200.000000"}));
  EXPECT_EQ(testing::payloads(sizes_read), (Texts{size("b", 2, 60), size("b", 2, 60), size("a", 2, 100),
                                                  size("a", 2, 100)}));
}

TEST_F(ProcessorOnMockCluster, PartialAtExactlyTheWindowShowsTheCascadeBeforeTheEvent) {
  auto p = processor({600}, 1800, 1);
  p->process(event("tweet", 0, 1, 1, "m"), "a");
  p->process(event("retweet", 599), "a");  // one second short of the window
  p->process(event("retweet", 600), "a");  // the window elapses with this event
  p->process(event("retweet", 700), "a");  // no second partial for the same window
  EXPECT_EQ(published_series(), (Texts{serie("a", "m", 600, {0, 599})}));
  EXPECT_TRUE(published_sizes().empty());
}

TEST_F(ProcessorOnMockCluster, PartialIsTriggeredByAnyEventOfTheSource) {
  auto p = processor({100, 300}, 1000, 1);
  p->process(event("tweet", 0, 1, 1, "m"), "a");
  p->process(event("tweet", 50, 1, 1, "n"), "b");
  p->process(event("retweet", 120), "b");  // a's first window: b's not yet
  p->process(event("tweet", 160, 1, 1, "o"), "c");  // b's first window
  p->process(event("retweet", 400), "c");  // c's first window; a's and b's second
  // Windows are visited in their configured order, each queue in creation order.
  EXPECT_EQ(published_series(),
            (Texts{serie("a", "m", 100, {0}), serie("b", "n", 100, {50, 120}), serie("c", "o", 100, {160}),
                   serie("a", "m", 300, {0}), serie("b", "n", 300, {50, 120})}));
}

TEST_F(ProcessorOnMockCluster, MinCascadeSizeIsInclusive) {
  auto p = processor({1000}, 100, 3);
  p->process(event("tweet", 0, 1, 1, "three"), "a");
  p->process(event("retweet", 10), "a");
  p->process(event("retweet", 20), "a");
  p->process(event("tweet", 5, 1, 1, "two"), "b");
  p->process(event("retweet", 15), "b");
  p->process(event("tweet", 500), "c");  // retires b (t_end 15) silently, then a (t_end 20)
  EXPECT_EQ(published_series(), (Texts{serie("a", "three", 20, {0, 10, 20})}));
  const auto sizes_read = published_sizes();
  EXPECT_EQ(testing::keys(sizes_read), (Keys{"1000.000000"}));
  EXPECT_EQ(testing::payloads(sizes_read), (Texts{size("a", 3, 20)}));
}

TEST_F(ProcessorOnMockCluster, RepeatedWindowGivesTwoPartialsAndTwoSizes) {
  auto p = processor({10, 10}, 100, 1);
  p->process(event("tweet", 0, 1, 1, "m"), "a");
  p->process(event("retweet", 10), "a");
  p->process(event("tweet", 200), "b");
  EXPECT_EQ(published_series(),
            (Texts{serie("a", "m", 10, {0}), serie("a", "m", 10, {0}), serie("a", "m", 10, {0, 10})}));
  const auto sizes_read = published_sizes();
  EXPECT_EQ(testing::keys(sizes_read), (Keys{"10.000000", "10.000000"}));
  EXPECT_EQ(testing::payloads(sizes_read), (Texts{size("a", 2, 10), size("a", 2, 10)}));
}

TEST_F(ProcessorOnMockCluster, WithoutWindowsOnlyTheFinalSeriesIsSent) {
  auto p = processor({}, 100, 1);
  p->process(event("tweet", 0, 1, 1, "m"), "a");
  p->process(event("retweet", 50), "a");
  p->process(event("tweet", 150), "b");
  EXPECT_EQ(published_series(), (Texts{serie("a", "m", 50, {0, 50})}));
  EXPECT_TRUE(published_sizes().empty());
}

TEST_F(ProcessorOnMockCluster, WindowZeroPostsAtTheNextEventOfTheSource) {
  auto p = processor({0}, 100, 5);
  p->process(event("tweet", 10, 1, 1, "m"), "a");
  p->process(event("tweet", 10, 1, 1, "n"), "b");
  EXPECT_EQ(published_series(), (Texts{serie("a", "m", 0, {10})}));
}

TEST_F(ProcessorOnMockCluster, EventOfAnotherOrFractionalSourceChangesNothing) {
  auto p = processor({10}, 100, 1);
  p->process(event("tweet", 0, 1, 1, "m"), "a");
  // Processed, these would retire a and post its partial.
  p->process(event("tweet", 5000, 1, 1.5), "x");
  p->process(event("retweet", 5000, 1, 2), "a");
  p->process(event("retweet", 5, 1, 1.000001), "a");
  EXPECT_TRUE(published_series().empty());
  // a is still live and unchanged: it takes a retweet and retires with two events.
  p->process(event("retweet", 8), "a");
  p->process(event("tweet", 500), "b");
  EXPECT_EQ(published_series(), (Texts{serie("a", "m", 8, {0, 8})}));
}

TEST_F(ProcessorOnMockCluster, UnstartedKeysAndOtherTypesAreIgnored) {
  auto p = processor({10}, 100, 1);
  p->process(event("retweet", 0), "a");  // no cascade "a" yet
  p->process(event("quote", 0), "b");
  p->process(event("Tweet", 0), "c");
  p->process(event("tweet", 1, 1, 1, "m"), "d");
  p->process(event("tweet", 2, 1, 1, "again"), "d");  // d is known: not restarted
  p->process(event("quote", 3), "d");                // neither tweet nor retweet: no extension
  p->process(event("tweet", 500), "e");
  EXPECT_EQ(published_series(), (Texts{serie("d", "m", 1, {1})}));
}

TEST_F(ProcessorOnMockCluster, KeyOfARetiredCascadeIsForgottenAtItsNextRetweet) {
  auto p = processor({1000}, 100, 1);
  p->process(event("tweet", 0, 1, 1, "old"), "a");
  p->process(event("tweet", 150, 1, 1, "b"), "b");   // retires a
  p->process(event("tweet", 160, 1, 1, "lost"), "a");  // a still indexed: ignored
  p->process(event("retweet", 170), "a");            // finds a gone: forgets the key
  p->process(event("tweet", 180, 1, 1, "new"), "a");   // starts a new cascade a
  p->process(event("tweet", 1200), "c");             // retires b, then the new a
  EXPECT_EQ(published_series(),
            (Texts{serie("a", "old", 0, {0}), serie("b", "b", 150, {150}), serie("a", "new", 180, {180})}));
  EXPECT_EQ(testing::payloads(published_sizes()), (Texts{size("a", 1, 0), size("b", 1, 150), size("a", 1, 180)}));
}

TEST_F(ProcessorOnMockCluster, RetweetAfterTheDelayEndsTheCascadeWithoutExtendingIt) {
  auto p = processor({}, 100, 1);
  p->process(event("tweet", 0, 1, 1, "m"), "a");
  p->process(event("retweet", 100), "a");  // retires a first, then finds it gone
  p->process(event("retweet", 120), "a");  // a is forgotten: ignored
  p->process(event("tweet", 130, 1, 1, "n"), "a");
  p->process(event("tweet", 400), "z");
  EXPECT_EQ(published_series(), (Texts{serie("a", "m", 0, {0}), serie("a", "n", 130, {130})}));
}

// Retweets ignored are told apart: those of a cascade judged over, also once its id is forgotten,
// and those of a cascade never seen. An id that starts a cascade again is one like any other.
TEST_F(ProcessorOnMockCluster, IgnoredRetweetsAreCountedAsAfterTheEndOrOfAnUnknownCascade) {
  auto p = processor({}, 100, 1);
  work_figures counts;
  p->countInto(counts);
  struct step {
    const char* type;
    std::int32_t t;
    const char* cid;
    std::uint64_t after_end, of_unknown;  // the counts once the event is processed
  };
  const step steps[] = {
      {"retweet", 0, "x", 0, 1},    // never seen
      {"tweet", 0, "a", 0, 1},      //
      {"retweet", 50, "a", 0, 1},   // extends a
      {"retweet", 200, "a", 1, 1},  // a judged over at this very event: its id is forgotten
      {"retweet", 210, "a", 2, 1},  // forgotten, but known to be over
      {"tweet", 220, "a", 2, 1},    // a new cascade a
      {"retweet", 230, "a", 2, 1},  // extends the new a
      {"retweet", 240, "y", 2, 2},  // never seen
  };
  for (const step& s : steps) {
    p->process(event(s.type, s.t), s.cid);
    EXPECT_EQ(counts.retweets_after_end, s.after_end) << s.type << " " << s.cid << " at " << s.t;
    EXPECT_EQ(counts.retweets_of_unknown, s.of_unknown) << s.type << " " << s.cid << " at " << s.t;
  }
}

TEST_F(ProcessorOnMockCluster, ExpiredQueueFrontIsDroppedAndTheNextGetsItsPartial) {
  auto p = processor({1000}, 500, 2);
  p->process(event("tweet", 0, 1, 1, "short"), "a");
  p->process(event("tweet", 400, 1, 1, "long"), "b");
  p->process(event("tweet", 600, 1, 1, "mid"), "c");  // retires a (one event: silent)
  p->process(event("retweet", 800), "b");
  p->process(event("retweet", 1250), "b");
  // Retires c silently; a's expired entry is dropped; b reached its window.
  p->process(event("tweet", 1400, 1, 1, "e"), "e");
  EXPECT_EQ(published_series(), (Texts{serie("b", "long", 1000, {400, 800, 1250})}));
  EXPECT_TRUE(published_sizes().empty());
}

TEST_F(ProcessorOnMockCluster, CascadeEndingBeforeAWindowGetsNoPartialForIt) {
  auto p = processor({50, 500}, 100, 1);
  p->process(event("tweet", 0, 1, 1, "m"), "a");
  p->process(event("retweet", 60), "a");   // partial for 50
  p->process(event("tweet", 700), "b");    // a is over before 500 elapsed
  p->process(event("retweet", 760), "b");  // b's partial for 50 only
  EXPECT_EQ(published_series(),
            (Texts{serie("a", "m", 50, {0}), serie("a", "m", 60, {0, 60}), serie("b", "tweet@700", 50, {700})}));
  EXPECT_EQ(testing::keys(published_sizes()), (Keys{"50.000000", "500.000000"}));
}

TEST_F(ProcessorOnMockCluster, EarlierEventMovesTheEndBackAndReordersRetirement) {
  auto p = processor({}, 100, 1);
  p->process(event("tweet", 0, 1, 1, "m"), "a");
  p->process(event("tweet", 50, 1, 1, "n"), "b");
  p->process(event("retweet", 90), "a");
  p->process(event("retweet", 20), "b");  // b's end moves back to 20, before a's 90
  p->process(event("tweet", 125), "c");   // b is over (125 - 20), a is not
  p->process(event("tweet", 300), "d");   // a, then c
  EXPECT_EQ(published_series(), (Texts{serie("b", "n", 20, {50, 20}), serie("a", "m", 90, {0, 90}),
                                       serie("c", "tweet@125", 125, {125})}));
}

// A cascade read back from the state topic that cannot be restored is named by its id, which comes
// from outside: the message shows it escaped.
TEST_F(ProcessorOnMockCluster, ASavedCascadeThatCannotBeRestoredIsNamedEscaped) {
  auto p = processor({}, 100, 1);
  auto empty = std::make_shared<tweetCascade>("c\x1b]0;PWNED\x07\xc2\x9b", event("tweet", 0), 0.0);
  empty->times.clear();
  empty->magnitudes.clear();
  try {
    p->restoreCascade(empty, {});
    FAIL() << "restored";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()), "saved cascade \"c\\x1b]0;PWNED\\x07\\u009b\" has no events");
  }
}

}  // namespace
}  // namespace virelle
