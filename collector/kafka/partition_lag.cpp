#include "kafka/partition_lag.hpp"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

namespace virelle {

namespace {

// An offset field, or -1 when it is absent or not a valid offset (the client
// writes -1001 for "none").
std::int64_t offset_field(const nlohmann::json& partition, const char* name) {
  const auto found = partition.find(name);
  if (found == partition.end() || !found->is_number_integer()) return -1;
  const auto value = found->get<std::int64_t>();
  return value >= 0 ? value : -1;
}

bool fetching_with_empty_queue(const nlohmann::json& partition) {
  const auto state = partition.find("fetch_state");
  const auto queued = partition.find("fetchq_cnt");
  return state != partition.end() && state->is_string() && state->get_ref<const std::string&>() == "active" &&
         queued != partition.end() && queued->is_number_integer() && queued->get<std::int64_t>() == 0;
}

}  // namespace

std::optional<partition_lags> read_partition_lags(std::string_view statistics, const std::string& topic,
                                                  bool read_committed) {
  const nlohmann::json document = nlohmann::json::parse(statistics, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  partition_lags lags;
  const auto topics = document.find("topics");
  if (topics == document.end() || !topics->is_object()) return lags;
  const auto ours = topics->find(topic);
  if (ours == topics->end() || !ours->is_object()) return lags;
  const auto partitions = ours->find("partitions");
  if (partitions == ours->end() || !partitions->is_object()) return lags;
  for (const auto& [name, partition] : partitions->items()) {
    std::int32_t number = -1;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (error != std::errc{} || end != name.data() + name.size() || number < 0 || !partition.is_object()) continue;
    const std::int64_t last = offset_field(partition, read_committed ? "ls_offset" : "hi_offset");
    std::int64_t position =
        std::max(offset_field(partition, "app_offset"), offset_field(partition, "committed_offset"));
    if (position < 0) {
      // Nothing handed over and nothing committed yet. A partition that
      // holds no message has nothing to read; otherwise, while nothing waits
      // in the fetch queue (which the client reports for all partitions
      // together), the consumer stands where it fetches next: the start that
      // auto.offset.reset chose.
      const std::int64_t first = offset_field(partition, "lo_offset");
      if (last >= 0 && first == last) position = last;
      else if (fetching_with_empty_queue(partition)) position = offset_field(partition, "next_offset");
    }
    lags[number] = last < 0 || position < 0 ? -1 : std::max<std::int64_t>(last - position, 0);
  }
  return lags;
}

}  // namespace virelle
