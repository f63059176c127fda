#include "generator/replay_preparation.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "generator/cascade.hpp"
#include "generator/event.hpp"
#include "generator/human_duration.hpp"
#include "generator/index_fit.hpp"
#include "generator/record_context.hpp"
#include "generator/stop_aware_parser.hpp"
#include "generator/tweet_parser.hpp"
#include "orvex/indexed_dataset.hpp"
#include "orvex/tabular.hpp"
#include "text/terminal_text.hpp"

namespace virelle {
namespace {

constexpr std::uint64_t span_sample_size = 1000;

// Whether an existing index file does not fit its data file, said on `notes`. A data file changed in the future
// makes its index's age meaningless, which is said on `notes` too, once.
template <class Parser>
bool report_misfit(const Parser& parser, const std::string& data_path, const std::string& index_path,
                   std::ostream& notes) {
  if (const auto ahead = data_file_time_ahead(data_path); ahead && index_fit_detail::file_size(index_path)) {
    notes << "generator: warning: data file " << quoted_terminal_text(data_path) << " was last modified "
          << human_duration(*ahead) << " in the future (copied from a host whose clock runs ahead?): its index file "
          << quoted_terminal_text(index_path) << " is checked by its content alone" << std::endl;
  }
  const auto misfit = index_misfit(parser, data_path, index_path);
  if (!misfit) return false;
  notes << "generator: index file " << quoted_terminal_text(index_path) << " does not fit data file "
        << quoted_terminal_text(data_path) << " (" << *misfit << "); rebuilding it" << std::endl;
  return true;
}

// Runs `open`, which opens (and may build) a dataset, or builds its index again. The errors raised there name the
// data file or the index file, except those of the parser's header reading: those get the data file's name.
template <class Open>
decltype(auto) naming_the_header(const std::string& data_path, const std::string& index_path, Open&& open) {
  try {
    return open();
  } catch (const std::runtime_error& error) {
    const std::string_view what = error.what();
    if (what.find("\"" + data_path + "\"") != std::string_view::npos ||
        what.find("\"" + index_path + "\"") != std::string_view::npos) {
      throw;
    }
    throw std::runtime_error(std::string(what) + " (data file \"" + data_path + "\", line 1)");
  }
}

// Where a record that cannot be read stands, for the error message: its line, or its number.
std::string record_place(const std::string& data_path, const std::string& index_path, std::uint64_t record) {
  const auto line = line_of_record(data_path, index_path, record);
  return line ? "line " + std::to_string(*line) : "record " + std::to_string(record);
}

}  // namespace

ReplayPlan prepare_replay(const Params& params, std::mt19937& engine, std::ostream& out, std::ostream& notes,
                          std::stop_token stop) {
  const auto tweet_reader = stop_aware(tweet_parser(params), stop);
  const bool tweets_misfit = report_misfit(tweet_reader, params.tweets_path, params.tweets_index_path, notes);
  auto tweets = naming_the_header(params.tweets_path, params.tweets_index_path, [&] {
    return orvex::make_indexed_dataset(tweet_reader, params.tweets_path, params.tweets_index_path);
  });
  if (tweets_misfit) naming_the_header(params.tweets_path, params.tweets_index_path, [&] { tweets.update(); });

  const auto cascade_reader = stop_aware(cascade_parser(tweets.begin()), stop);
  const bool cascades_misfit =
      report_misfit(cascade_reader, params.cascades_path, params.cascades_index_path, notes);
  auto cascades = orvex::make_indexed_dataset(cascade_reader, params.cascades_path, params.cascades_index_path);
  if (cascades_misfit) cascades.update();

  // Every cascade's tweets must be in the tweets file: found here, before anything is sent, rather than by the
  // worker that meets the cascade part-way through the replay.
  ReplayPlan plan;
  const auto tweet_count = static_cast<std::uint64_t>(std::max(tweets.size(), 0));
  const auto cascade_count = static_cast<std::uint64_t>(std::max(cascades.size(), 0));
  const std::uint64_t stride = std::max<std::uint64_t>(1, cascade_count / span_sample_size);
  std::vector<std::uint64_t> sampled;  // 0-based positions of the sampled cascades' last tweets
  std::uint64_t record = 0;
  // An iterator is no small value (it holds a record), so the end is made once.
  const auto cascades_end = cascades.end();
  for (auto it = cascades.begin(); it != cascades_end; ++it, ++record) {
    // The record the iterator holds, read in place: a copy would copy its three tweet iterators again.
    const typename decltype(cascades)::record_type* cascade = nullptr;
    try {
      cascade = &it.update();
    } catch (const std::exception& error) {
      const std::string what = error.what();
      const std::string data = "(data file \"" + params.cascades_path + "\"";
      if (what.find(data) != std::string::npos) throw;
      throw std::runtime_error(what + " " + data + ", " +
                               record_place(params.cascades_path, params.cascades_index_path, record) +
                               ", index file \"" + params.cascades_index_path + "\")");
    }
    if (cascade->end_offset > tweet_count) {
      throw std::runtime_error("Cascade " + std::to_string(cascade->begin_offset + 1) + "," +
                               std::to_string(cascade->end_offset) + " on " +
                               record_place(params.cascades_path, params.cascades_index_path, record) +
                               " of cascades file \"" + params.cascades_path + "\" ends at tweet position " +
                               std::to_string(cascade->end_offset) + ", but tweets file \"" + params.tweets_path +
                               "\" holds " + std::to_string(tweet_count) + " tweets");
    }
    plan.tweets += cascade->end_offset - cascade->begin_offset;
    if (record % stride == 0 && sampled.size() < span_sample_size)
      sampled.push_back(cascade->end_offset - 1);
  }
  plan.cascades = cascade_count;

  // A cascade lasts from its start to its last tweet's own time.
  std::sort(sampled.begin(), sampled.end());
  double span_sum = 0;
  auto tweet = named_begin(tweets);  // one iterator, moved from tweet to tweet, keeps its files open
  std::uint64_t at = 0;
  for (const std::uint64_t last : sampled) {
    if (stop.stop_requested()) throw replay_stopped{};
    tweet += static_cast<std::int64_t>(last) - static_cast<std::int64_t>(at);
    at = last;
    const std::uint64_t span = (*tweet).t;
    span_sum += static_cast<double>(span);
    plan.longest_cascade_span = std::max(plan.longest_cascade_span, span);
  }
  if (!sampled.empty()) plan.mean_cascade_span = span_sum / static_cast<double>(sampled.size());

  out << "Dataset files read" << std::endl;

  if (params.cascades_cache_page_size == 0) {
    throw std::runtime_error("cascades_cache_page_size is 0: the cascades are shuffled by packets of that size, "
                             "which must be at least 1");
  }
  const auto shuffled = orvex::packed_shuffle(cascades.begin(), cascades.end(), params.cascades_cache_page_size, engine);
  plan.index_table = shuffled.index_table();
  return plan;
}

double estimated_replay_span(const ReplayPlan& plan, const Params& params) {
  if (plan.cascades == 0 || params.number_of_threads == 0 || params.max_number_of_cascades == 0) return 0;
  const double offset = static_cast<double>(params.range_start());
  // The largest fold holds the cascades divided by the workers, rounded up.
  const double largest_fold =
      std::ceil(static_cast<double>(plan.cascades) / static_cast<double>(params.number_of_threads));
  const double slots = std::min(largest_fold, static_cast<double>(params.max_number_of_cascades));
  const double per_slot = largest_fold / slots;
  const double chained = per_slot * (plan.mean_cascade_span + offset / 2);
  return std::max(chained, static_cast<double>(plan.longest_cascade_span) + offset);
}

}  // namespace virelle
