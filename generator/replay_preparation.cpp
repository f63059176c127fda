#include "generator/replay_preparation.hpp"

#include <ostream>
#include <stdexcept>

#include "generator/cascade.hpp"
#include "generator/tweet_parser.hpp"
#include "orvex/indexed_dataset.hpp"
#include "orvex/tabular.hpp"

namespace virelle {

std::vector<std::uint32_t> prepare_replay(const Params& params, std::mt19937& engine, std::ostream& out) {
  const auto tweets =
      orvex::make_indexed_dataset(tweet_parser(params), params.tweets_path, params.tweets_index_path);
  const auto cascades =
      orvex::make_indexed_dataset(cascade_parser(tweets.begin()), params.cascades_path, params.cascades_index_path);
  out << "Dataset files read" << std::endl;

  if (params.cascades_cache_page_size == 0) {
    throw std::runtime_error("cascades_cache_page_size is 0: the cascades are shuffled by packets of that size, "
                             "which must be at least 1");
  }
  const auto shuffled = orvex::packed_shuffle(cascades.begin(), cascades.end(), params.cascades_cache_page_size, engine);
  return shuffled.index_table();
}

}  // namespace virelle
