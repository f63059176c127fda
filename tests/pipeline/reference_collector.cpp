/*
 * Computes the messages expected from a collector for a given input, and compares such
 * expectations with the messages actually consumed. Each input message is decoded and handed to
 * the state of its source, which first retires cascades that have gone quiet, then emits the
 * window series that are due, and only then applies the event. The sources append to one shared
 * output and draw tie group numbers from one counter. The ordered comparisons use those numbers to
 * accept any order inside a group. A comparison returns an empty string on a match, otherwise a
 * text that describes a difference.
 */
#include "tests/pipeline/reference_collector.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <tuple>

namespace virelle::pipeline_test {

using test_support::ConsumedMessage;

// Six decimals, so 600 becomes 600.000000. The largest double has 309 digits before the point,
// which together with sign, point and decimals fits the buffer.
std::string fixed(double value) {
  char text[512];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

namespace {

std::string list_text(const std::vector<double>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) text += (i == 0 ? "" : ",") + fixed(values[i]);
  return text + "]";
}

}  // namespace

std::string series_text(const std::string& cid, const std::string& msg, double T_obs, const std::vector<double>& times,
                        const std::vector<double>& magnitudes) {
  return "{\"type\": \"serie\", \"cid\":" + cid + ",\"msg\":" + msg + ",\"T_obs\":" + fixed(T_obs) +
         ",\"times\":" + list_text(times) + ",\"magnitudes\":" + list_text(magnitudes) + "}";
}

std::string size_text(const std::string& cid, std::size_t events, double t_end) {
  return "{\"type\": \"size\", \"cid\":" + cid + ",\"n_tot\":" + std::to_string(events) + ",\"t_end\":" +
         fixed(t_end) + "}";
}

// Takes the text from the marker to the next comma, or to the end of the payload if no comma
// follows. A size message with cid 42 gives 42, as size_text writes the id without quotes. Without
// the marker the result is empty.
std::string cid_of(const std::string& payload) {
  const std::string marker = "\"cid\":";
  const auto begin = payload.find(marker);
  if (begin == std::string::npos) return {};
  const auto end = payload.find(',', begin + marker.size());
  return payload.substr(begin + marker.size(), end == std::string::npos ? end : end - begin - marker.size());
}

namespace {

// Parses a whole decimal text that fits a signed 32-bit integer.
std::optional<std::int32_t> to_int32(const std::string& text) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // The length limit keeps std::stoll from throwing on overflow. Ten digits can still spell
  // 9999999999, so the range check below is needed as well. A sign or a blank is refused.
  if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  const long long value = std::stoll(text);
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Parses a whole decimal time that the collector holds: at most 2^53 - 1.
std::optional<std::int64_t> to_time(const std::string& text) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (text.empty() || text.size() > 16 || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  const long long value = std::stoll(text);
  // Cascades store times as doubles. Up to this limit whole numbers convert exactly, so different
  // end times stay different when retire compares them.
  if (value > 9007199254740991LL) return std::nullopt;
  return value;
}

}  // namespace

std::optional<TweetEvent> decode_tweet_event(const ConsumedMessage& message) {
  // The message is written unescaped, so it may hold the separators of the frame itself; the
  // greedy group makes it reach to the last place where the fixed tail still matches.
  static const std::regex frame(
      R"re(^\{"type": "([^"]*)", "msg": "([\s\S]*)", "t": (\d+), "m": ([^,]+), "tweet_id": (\d+), )re"
      R"re("info": "cascade=(\d+)"\}$)re");
  // The source number comes from the key alone, so a message without one cannot be assigned to a
  // source.
  if (!message.key) return std::nullopt;
  const auto source = to_int32(*message.key);
  std::smatch parts;
  if (!source || !std::regex_match(message.payload, parts, frame)) return std::nullopt;
  const auto t = to_time(parts[3]);
  std::size_t used = 0;
  const std::string m_text = parts[4];
  double m = 0;
  try {
    m = std::stod(m_text, &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // NaN needs its own test because a comparison with it is false and would let it pass. Comparing
  // used with the length refuses trailing text: in 4.5x only three of four characters are read.
  // The limit applies to the rounded value and is symmetric, so -2147483648 is refused too.
  if (!t || used != m_text.size() || !std::isfinite(m) || std::fabs(std::round(m)) > 2147483647.0) return std::nullopt;

  TweetEvent event;
  event.source = *source;
  event.type = parts[1];
  event.msg = parts[2];
  event.t = *t;
  event.m = static_cast<std::int32_t>(std::round(m));  // std::round takes halves away from zero
  event.cid = parts[5];
  event.cascade = std::stoull(parts[6]);
  return event;
}

namespace {

struct Cascade {
  std::string cid;
  std::string msg;
  std::vector<double> times;
  std::vector<double> magnitudes;
  // Time of the event applied last, which is not the latest one if events arrive out of order.
  double t_end = 0;
};

// The cascades of one source. The live list owns them; the id index and the window queues only
// observe, so a retired cascade is recognised there by its expired reference.
class Source {
 public:
  // Keeps references to all three arguments, so they must outlive this object.
  Source(const CollectorSettings& settings, ReferenceOutput& out, int& next_tie_group)
      : settings_(settings), out_(out), next_tie_group_(next_tie_group) {
    for (const double w : settings_.windows) waiting_[w];
  }

  // The order matters. Retiring first expires the cascades that are too old at e.t, so their
  // pending windows are never published. Publishing before applying keeps the current event out of
  // a series that falls due at its own time.
  void process(const TweetEvent& e) {
    retire(e.t);
    publish_partials(e.t);
    apply(e);
  }

  void collect_open(std::int32_t source, std::vector<OpenCascade>& open) const {
    for (const auto& c : live_) open.push_back({source, c->cid, c->t_end, c->times.size()});
  }

 private:
  // The bound is strict: with terminated at 600 and an end at 1000, a cascade is alive at 1599 and
  // no longer at 1600.
  bool alive(const Cascade& c, double t) const { return t - c.t_end < settings_.terminated; }

  void retire(double t) {
    // No live cascade ends before end_floor_: while that one is alive, all are, and the search for
    // the earliest (linear in the live cascades) is spared.
    if (t - end_floor_ < settings_.terminated) return;
    // Each pass retires one end time, so final series come out by ascending end. If cascades have
    // grown since the floor was set, the first pass may retire nothing and only raise it.
    for (;;) {
      const auto earliest = std::min_element(live_.begin(), live_.end(),
                                             [](const auto& a, const auto& b) { return a->t_end < b->t_end; });
      if (earliest == live_.end()) {
        end_floor_ = std::numeric_limits<double>::infinity();
        return;
      }
      if (alive(**earliest, t)) {
        end_floor_ = (*earliest)->t_end;
        return;
      }
      // Every cascade that ends at that same time retires now, in an order the collector does not fix.
      const double t_end = (*earliest)->t_end;
      // A cascade below the minimum size goes into neither list. Replacing live_ then destroys it
      // without output, and its weak references expire.
      std::vector<std::shared_ptr<Cascade>> reported, staying;
      for (auto& c : live_) {
        if (c->t_end != t_end)
          staying.push_back(std::move(c));
        else if (static_cast<double>(c->times.size()) >= settings_.min_cascade_size)
          reported.push_back(std::move(c));
      }
      live_ = std::move(staying);
      // A number is used up only when several cascades are reported together; -1 marks a message
      // with a fixed place. Sizes share the group: two tied cascades and two windows give four
      // size messages in any order.
      const int group = reported.size() > 1 ? next_tie_group_++ : -1;
      for (const auto& c : reported) {
        out_.series.push_back({std::nullopt, series_text(c->cid, c->msg, c->t_end, c->times, c->magnitudes), group});
        const std::string size = size_text(c->cid, c->times.size(), c->t_end);
        for (const double w : settings_.windows) out_.sizes.push_back({fixed(w), size, group});
      }
    }
  }

  // Here the window length is written as T_obs, while retire writes the end time of the cascade.
  void publish_partials(double t) {
    for (const double w : settings_.windows) {
      auto& queue = waiting_[w];
      while (!queue.empty()) {
        const std::shared_ptr<Cascade> c = queue.front().lock();
        if (!c) {
          queue.pop_front();
          continue;
        }
        // The front holds back the cascades behind it, even one that is already due. With a first
        // event at 100 and a window of 600, the series is due from 700 on.
        if (!alive(*c, t) || t < c->times.front() + w) break;
        queue.pop_front();
        out_.series.push_back({std::nullopt, series_text(c->cid, c->msg, w, c->times, c->magnitudes), -1});
      }
    }
  }

  void apply(const TweetEvent& e) {
    const auto known = index_.find(e.cid);
    if (known == index_.end()) {
      if (e.type != "tweet") return;
      auto c = std::make_shared<Cascade>();
      c->cid = e.cid;
      c->msg = e.msg;
      c->times = {static_cast<double>(e.t)};
      c->magnitudes = {static_cast<double>(e.m)};
      c->t_end = e.t;
      index_.emplace(e.cid, c);
      end_floor_ = std::min(end_floor_, c->t_end);
      for (const double w : settings_.windows) waiting_[w].push_back(c);
      // The move comes last because the index and the queues still need c.
      live_.push_back(std::move(c));
      return;
    }
    // A second tweet with a known id changes nothing, even after its cascade has retired, since
    // retire leaves the id in index_.
    if (e.type != "retweet") return;
    const std::shared_ptr<Cascade> c = known->second.lock();
    if (c && alive(*c, e.t)) {
      c->times.push_back(e.t);
      c->magnitudes.push_back(e.m);
      c->t_end = e.t;
      end_floor_ = std::min(end_floor_, c->t_end);  // an event earlier than the cascade's last one
    } else {
      // The late retweet is dropped, but it frees the id, so the next tweet with that id starts a
      // new cascade.
      index_.erase(known);
    }
  }

  const CollectorSettings& settings_;
  ReferenceOutput& out_;
  // Shared by the sources, so that groups of two sources standing next to each other in the output
  // are not taken for one.
  int& next_tie_group_;
  std::vector<std::shared_ptr<Cascade>> live_;  // in creation order
  // At most the earliest t_end of the live cascades: lowered when a cascade is created or its end
  // moves back, set to the earliest itself each time that one is looked up.
  double end_floor_ = std::numeric_limits<double>::infinity();
  std::map<std::string, std::weak_ptr<Cascade>> index_;
  std::map<double, std::deque<std::weak_ptr<Cascade>>> waiting_;  // per window, by creation
};

}  // namespace

// Time advances separately for each source, driven by its own events. Cascades still live at the
// end of the input are not published but listed in out.open, by ascending source number and then
// in creation order.
ReferenceOutput reference_collector(const std::vector<ConsumedMessage>& input, const CollectorSettings& settings) {
  ReferenceOutput out;
  int next_tie_group = 0;
  std::map<std::int32_t, Source> sources;
  for (const auto& message : input) {
    const auto event = decode_tweet_event(message);
    if (!event) {
      ++out.undecodable;
      continue;
    }
    auto found = sources.find(event->source);
    if (found == sources.end())
      found = sources.emplace(std::piecewise_construct, std::forward_as_tuple(event->source),
                              std::forward_as_tuple(settings, out, next_tie_group))
                  .first;
    found->second.process(*event);
  }
  for (const auto& [number, source] : sources) source.collect_open(number, out.open);
  return out;
}

namespace {

using Item = std::pair<std::optional<std::string>, std::string>;

// Leaves out the tie group, so expected and actual messages compare by key and payload only.
Item item_of(const Published& p) { return {p.key, p.payload}; }
Item item_of(const ConsumedMessage& m) { return {m.key, m.payload}; }

std::string show(const Item& item) {
  return (item.first ? "key " + *item.first + ", " : std::string("no key, ")) + item.second;
}

// Runs of `expected` that may come in any order: a tie group, or a single message.
std::vector<std::pair<std::size_t, std::size_t>> units(const std::vector<Published>& expected) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t begin = 0; begin < expected.size();) {
    std::size_t end = begin + 1;
    // Tie groups -1, 4, 4, 5 give the runs [0,1), [1,3) and [3,4).
    if (expected[begin].tie_group >= 0)
      while (end < expected.size() && expected[end].tie_group == expected[begin].tie_group) ++end;
    out.emplace_back(begin, end);
    begin = end;
  }
  return out;
}

template <typename T>
std::vector<Item> sorted_items(const std::vector<T>& values, std::size_t begin, std::size_t end) {
  std::vector<Item> items;
  for (std::size_t i = begin; i < end; ++i) items.push_back(item_of(values[i]));
  std::sort(items.begin(), items.end());
  return items;
}

// Compares expected[begin, end) with actual[begin, min(end, actual size)) as multisets; a short
// actual range must be contained in the expected one.
std::string compare_unit(const std::vector<Published>& expected, const std::vector<ConsumedMessage>& actual,
                         std::size_t begin, std::size_t end, const std::string& what) {
  const std::size_t actual_end = std::min(end, actual.size());
  const auto want = sorted_items(expected, begin, end);
  const auto got = sorted_items(actual, begin, actual_end);
  // std::includes needs both ranges sorted and counts duplicates: two equal actual messages need
  // two equal expected ones.
  if (actual_end == end ? want == got : std::includes(want.begin(), want.end(), got.begin(), got.end()))
    return {};
  std::string text = what + " message " + std::to_string(begin) + " of " + std::to_string(expected.size()) +
                     " differs";
  if (end - begin > 1) text += " (messages " + std::to_string(begin) + " to " + std::to_string(end - 1) +
                               " may come in any order)";
  // Shows the first message of the run on each side; in a tie group these need not be the ones
  // without a counterpart.
  text += ":\n  expected " + show(item_of(expected[begin])) + "\n  actual   ";
  text += begin < actual.size() ? show(item_of(actual[begin])) : std::string("nothing");
  return text;
}

}  // namespace

std::string compare_published(const std::vector<Published>& expected, const std::vector<ConsumedMessage>& actual,
                              const std::string& what) {
  for (const auto& [begin, end] : units(expected)) {
    // Content is checked before the count, so a wrong message in a run that was cut short is
    // reported as a difference, not as a shortage.
    if (begin < actual.size())
      if (auto difference = compare_unit(expected, actual, begin, end, what); !difference.empty()) return difference;
    if (end > actual.size())
      return what + ": " + std::to_string(actual.size()) + " messages instead of " +
             std::to_string(expected.size()) + "; the next expected one is\n  " +
             show(item_of(expected[std::max(begin, actual.size())]));
  }
  if (actual.size() > expected.size())
    return what + ": " + std::to_string(actual.size()) + " messages instead of " + std::to_string(expected.size()) +
           "; the first extra one is\n  " + show(item_of(actual[expected.size()]));
  return {};
}

// With -1 throughout, each message is a run of its own, so an ordered comparison against this list
// is strict.
std::vector<Published> as_published(const std::vector<ConsumedMessage>& messages) {
  std::vector<Published> out;
  for (const auto& m : messages) out.push_back({m.key, m.payload, -1});
  return out;
}

// Ignores tie groups and order but counts duplicates: a message expected twice and received once
// is one missing.
std::string compare_unordered(const std::vector<Published>& expected, const std::vector<ConsumedMessage>& actual,
                              const std::string& what) {
  const auto want = sorted_items(expected, 0, expected.size());
  const auto got = sorted_items(actual, 0, actual.size());
  std::vector<Item> missing, extra;
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
  if (missing.empty() && extra.empty()) return {};
  std::string text = what + ": " + std::to_string(actual.size()) + " messages, " + std::to_string(expected.size()) +
                     " expected; " + std::to_string(missing.size()) + " missing, " + std::to_string(extra.size()) +
                     " extra";
  if (!missing.empty()) text += "\n  first missing " + show(missing.front());
  if (!extra.empty()) text += "\n  first extra   " + show(extra.front());
  return text;
}

// Accepts output that stops early, even inside a tie group, where the messages received so far
// must belong to that group. An empty actual list passes.
std::string compare_prefix(const std::vector<Published>& expected, const std::vector<ConsumedMessage>& actual,
                           const std::string& what) {
  if (actual.size() > expected.size())
    return what + ": " + std::to_string(actual.size()) + " messages, more than the " +
           std::to_string(expected.size()) + " expected in all";
  for (const auto& [begin, end] : units(expected)) {
    if (begin >= actual.size()) break;
    if (auto difference = compare_unit(expected, actual, begin, end, what); !difference.empty()) return difference;
  }
  return {};
}

}  // namespace virelle::pipeline_test
