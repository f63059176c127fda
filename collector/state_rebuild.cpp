/*
 * Rebuilds the processors of one partition from its saved records, in passes. The first decodes
 * the keys and sorts the records by source into live cascades, retired ids and chunks; the second
 * attaches chunks to their cascades, which has to wait until all live records are known. Then each
 * cascade is put together and given to its processor and the journal, and the retired ids follow.
 * A fault in a cascade's events shows only in that later pass, when cascades before it have
 * already been handed over.
 */
#include "state_rebuild.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "SourceProcessor.hpp"
#include "processor_table.hpp"
#include "state_codec.hpp"
#include "state_journal.hpp"

namespace virelle {

namespace {

struct saved_cascade {
  std::string cid;
  state_record::cascade_header header;
  // The pointers lead into the caller's records, which must stay unchanged until the rebuild is
  // over.
  std::map<std::uint32_t, const std::string*> chunks;  // by chunk number
};

}  // namespace

rebuilt_state rebuild_partition(std::int32_t partition, const saved_records& records, processor_table& processors,
                                state_journal& journal) {
  rebuilt_state done;
  // Per source: live cascades by creation number, retired keys, chunks.
  std::map<std::int32_t, std::map<std::uint64_t, saved_cascade>> live;
  std::map<std::int32_t, std::vector<std::string>> retired;
  std::map<std::int32_t, std::vector<std::pair<state_record::key_fields, const std::string*>>> chunks;
  for (const auto& [key, value] : records) {
    state_record::key_fields fields = state_record::decode_key(key);
    if (fields.kind == 'D') {
      chunks[fields.source].emplace_back(std::move(fields), &value);
    } else if (state_record::is_retired_value(value)) {
      retired[fields.source].push_back(std::move(fields.cid));
    } else {
      state_record::cascade_header header = state_record::decode_live_value(value);
      const std::uint64_t seq = header.seq;
      // Creation numbers are unique within a source only; two sources may use the same one.
      if (!live[fields.source].emplace(seq, saved_cascade{std::move(fields.cid), std::move(header), {}}).second)
        throw std::runtime_error("two cascades of source " + std::to_string(fields.source) +
                                 " have creation number " + std::to_string(seq));
    }
  }
  for (auto& [source, list] : chunks) {
    // Makes an empty entry for a source that has chunks alone; the building loop skips it, so no
    // processor is asked for.
    auto& cascades = live[source];
    for (auto& [fields, value] : list) {
      const auto owner = cascades.find(fields.seq);
      // Chunks of a retired cascade whose tombstones are still to come.
      if (owner == cascades.end() || owner->second.cid != fields.cid) continue;
      owner->second.chunks[fields.chunk] = value;
    }
  }

  for (auto& [source, cascades] : live) {
    if (cascades.empty()) continue;
    Processor& processor = processors.of(partition, source);
    const std::vector<double> windows = processor.distinctWindows();
    // The map is ordered by creation number, so a source's cascades are restored oldest first.
    for (auto& [seq, saved] : cascades) {
      Tweet creator;
      creator.msg = saved.header.msg;
      auto cascade = std::make_shared<tweetCascade>(saved.cid, creator, 0.0);
      // Drops what the constructor may have put into the series, leaving the saved events alone.
      cascade->times.clear();
      cascade->magnitudes.clear();
      std::uint32_t expected = 0;
      for (const auto& [number, value] : saved.chunks) {
        // Chunks come in ascending order, so a gap shows as a number too high: with 0, 1 and 3
        // saved, 3 meets an expected 2 and chunk 2 is named as lacking.
        if (number != expected)
          throw std::runtime_error("cascade \"" + saved.cid + "\" lacks its chunk " + std::to_string(expected) +
                                   " of events");
        state_record::decode_chunk_value(*value, cascade->times, cascade->magnitudes);
        ++expected;
      }
      if (cascade->times.empty()) throw std::runtime_error("cascade \"" + saved.cid + "\" has no events");
      cascade->t_end = cascade->times.back();
      cascade->seq = seq;
      // The counts follow the processor's present windows. With windows 600 and 1200, and saved
      // counts of 2 for 600 and 1 for 900, `due` becomes 2, 0: the window no longer in use is
      // dropped and the new one starts at 0.
      std::vector<std::uint32_t> due(windows.size(), 0);
      for (const auto& [window, count] : saved.header.due_partials) {
        const auto at = std::find(windows.begin(), windows.end(), window);
        if (at != windows.end()) due[static_cast<std::size_t>(at - windows.begin())] = count;
      }
      processor.restoreCascade(cascade, due);
      journal.restored(partition, source, *cascade, due);
      ++done.cascades;
      done.events += cascade->times.size();
    }
  }
  for (const auto& [source, keys] : retired) {
    Processor& processor = processors.of(partition, source);
    for (const std::string& key : keys) processor.restoreRetiredKey(key);
  }
  return done;
}

}  // namespace virelle
