#include "state/saved_state.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <tuple>

namespace virelle {

namespace {

std::string cascade_named(std::int32_t source, const std::string& cid) {
  return "cascade \"" + cid + "\" of source " + std::to_string(source);
}

std::string chunk_named(std::uint32_t chunk, std::int32_t source, const std::string& cid) {
  return "chunk " + std::to_string(chunk) + " of " + cascade_named(source, cid);
}

std::string segment_named(std::uint32_t first, std::int32_t source, const std::string& cid) {
  return "segment at event " + std::to_string(first) + " of " + cascade_named(source, cid);
}

template <typename T>
void append_bytes(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

// Where a cascade id is kept: its source and the id.
std::string id_place(std::int32_t source, std::string_view cid) {
  std::string place;
  place.reserve(sizeof source + cid.size());
  append_bytes(place, source);
  place += cid;
  return place;
}

// Where the events of one cascade are kept: its source, creation number and id.
std::string events_place(std::int32_t source, std::uint64_t seq, std::string_view cid) {
  std::string place;
  place.reserve(sizeof source + sizeof seq + cid.size());
  append_bytes(place, source);
  append_bytes(place, seq);
  place += cid;
  return place;
}

// Runs `decode`, returning what it throws as a text (empty when it succeeds).
template <typename Decode>
std::string problem_of(Decode&& decode) {
  try {
    decode();
    return {};
  } catch (const std::runtime_error& error) {
    return error.what();
  }
}

// Appends the events of `from` to `to`, moving them when `to` has none.
void append_events(saved_cascade& to, std::vector<double>& times, std::vector<double>& magnitudes) {
  if (to.times.empty()) {
    to.times = std::move(times);
    to.magnitudes = std::move(magnitudes);
  } else {
    to.times.insert(to.times.end(), times.begin(), times.end());
    to.magnitudes.insert(to.magnitudes.end(), magnitudes.begin(), magnitudes.end());
  }
}

}  // namespace

void saved_state_reader::reserve(std::size_t records) {
  // About as many cascade ids as event records: most cascades have one.
  ids.reserve(records / 2);
  events.reserve(records / 2);
}

void saved_state_reader::add(std::string_view key, const std::string_view* value) {
  ++records_read;
  state_record::key_fields fields;
  try {
    fields = state_record::decode_key(key);
  } catch (const std::runtime_error& error) {
    // The same bytes always fail the same way; only a tombstone takes them away.
    if (value == nullptr) unreadable_keys.erase(std::string(key));
    else unreadable_keys.insert_or_assign(std::string(key), error.what());
    return;
  }
  add_decoded(std::move(fields), value);
}

void saved_state_reader::add_decoded(state_record::key_fields&& fields, const std::string_view* value) {
  switch (fields.kind) {
    case 'K': {
      std::string place = id_place(fields.source, fields.cid);
      if (value == nullptr) {
        ids.erase(place);
        return;
      }
      id_record record;
      if (state_record::is_retired_value(*value)) record.retired = true;
      else record.problem = problem_of([&] { record.header = state_record::decode_live_value(*value); });
      ids.insert_or_assign(std::move(place), std::move(record));
      return;
    }
    case 'C': {
      segment_form_seen = true;
      if (value == nullptr) {
        checkpoints.erase(fields.partition);
        return;
      }
      checkpoint_record record;
      record.problem = problem_of([&] { record.next_offset = state_record::decode_checkpoint_value(*value); });
      checkpoints.insert_or_assign(fields.partition, std::move(record));
      return;
    }
    default: {  // 'S' or 'D'
      const bool segment = fields.kind == 'S';
      if (segment) segment_form_seen = true;
      const std::string place = events_place(fields.source, fields.seq, fields.cid);
      const std::uint32_t number = segment ? fields.first : fields.chunk;
      if (value == nullptr) {
        const auto found = events.find(place);
        if (found == events.end()) return;
        (segment ? found->second.segments : found->second.chunks).erase(number);
        if (found->second.segments.empty() && found->second.chunks.empty()) events.erase(found);
        return;
      }
      event_record record;
      record.problem = problem_of([&] {
        if (segment) state_record::decode_segment_value(*value, record.times, record.magnitudes);
        else state_record::decode_chunk_value(*value, record.times, record.magnitudes);
      });
      cascade_events& of_cascade = events[place];
      (segment ? of_cascade.segments : of_cascade.chunks).insert_or_assign(number, std::move(record));
      return;
    }
  }
}

std::optional<std::int64_t> saved_state_reader::checkpoint() const {
  std::optional<std::int64_t> found;
  for (const auto& [named, record] : checkpoints) {
    if (named != partition)
      throw std::runtime_error("a checkpoint of input partition " + std::to_string(named) +
                               " is in the state of input partition " + std::to_string(partition));
    if (!record.problem.empty())
      throw std::runtime_error("checkpoint of input partition " + std::to_string(named) + ": " + record.problem);
    found = record.next_offset;
  }
  return found;
}

void saved_state_reader::gather_events(saved_cascade& cascade, cascade_events& found) const {
  const std::string record = cascade_named(cascade.source, cascade.cid);
  if (!found.chunks.empty()) {
    const std::uint32_t last = found.chunks.rbegin()->first;
    std::uint32_t expected = 0;
    for (auto& [number, chunk] : found.chunks) {
      if (number != expected)
        throw std::runtime_error(record + ": lacks its chunk " + std::to_string(expected) + " of events (chunk " +
                                 std::to_string(last) + " is there)");
      if (!chunk.problem.empty())
        throw std::runtime_error(chunk_named(number, cascade.source, cascade.cid) + ": " + chunk.problem);
      const std::size_t events = chunk.times.size();
      if (number != last && events != state_record::events_per_chunk)
        throw std::runtime_error(chunk_named(number, cascade.source, cascade.cid) + ": holds " +
                                 std::to_string(events) + " events, but every chunk before the last (chunk " +
                                 std::to_string(last) + ") holds " +
                                 std::to_string(state_record::events_per_chunk));
      append_events(cascade, chunk.times, chunk.magnitudes);
      ++expected;
    }
    cascade.legacy_chunks = static_cast<std::uint32_t>(found.chunks.size());
  }
  cascade.segment_starts.reserve(found.segments.size());
  for (auto& [first, segment] : found.segments) {
    const std::size_t end = cascade.times.size();
    if (first > end)
      throw std::runtime_error(segment_named(first, cascade.source, cascade.cid) +
                               ": the events before it end at event " + std::to_string(end) + " (events " +
                               std::to_string(end) + " to " + std::to_string(first - 1) + " are missing)");
    if (first < end)
      throw std::runtime_error(segment_named(first, cascade.source, cascade.cid) +
                               ": overlaps the events before it, which end at event " + std::to_string(end));
    if (!segment.problem.empty())
      throw std::runtime_error(segment_named(first, cascade.source, cascade.cid) + ": " + segment.problem);
    append_events(cascade, segment.times, segment.magnitudes);
    cascade.segment_starts.push_back(first);
  }
  if (cascade.times.empty()) throw std::runtime_error(record + ": has no events");
}

saved_partition saved_state_reader::finish() {
  if (!unreadable_keys.empty()) {
    // The one of the smallest key, so that the same records always give the same message.
    const auto first = std::min_element(unreadable_keys.begin(), unreadable_keys.end(),
                                        [](const auto& a, const auto& b) { return a.first < b.first; });
    throw std::runtime_error(first->second);
  }
  saved_partition saved;
  saved.checkpoint = checkpoint();
  saved.segment_form_seen = segment_form_seen;
  for (auto& [place, record] : ids) {
    std::int32_t source = 0;
    std::memcpy(&source, place.data(), sizeof source);
    std::string cid = place.substr(sizeof source);
    if (record.retired) {
      saved.retired_keys.emplace_back(source, std::move(cid));
      continue;
    }
    if (!record.problem.empty()) throw std::runtime_error(cascade_named(source, cid) + ": " + record.problem);
    saved_cascade cascade;
    cascade.source = source;
    cascade.cid = std::move(cid);
    cascade.header = std::move(record.header);
    saved.cascades.push_back(std::move(cascade));
  }
  std::sort(saved.cascades.begin(), saved.cascades.end(), [](const saved_cascade& a, const saved_cascade& b) {
    return std::tie(a.source, a.header.seq, a.cid) < std::tie(b.source, b.header.seq, b.cid);
  });
  for (std::size_t i = 1; i < saved.cascades.size(); ++i) {
    const saved_cascade& previous = saved.cascades[i - 1];
    const saved_cascade& cascade = saved.cascades[i];
    if (previous.source == cascade.source && previous.header.seq == cascade.header.seq)
      throw std::runtime_error(cascade_named(cascade.source, cascade.cid) + ": another cascade of source " +
                               std::to_string(cascade.source) + " has creation number " +
                               std::to_string(cascade.header.seq) + " too");
  }
  for (saved_cascade& cascade : saved.cascades) {
    const auto found = events.find(events_place(cascade.source, cascade.header.seq, cascade.cid));
    if (found == events.end()) throw std::runtime_error(cascade_named(cascade.source, cascade.cid) + ": has no events");
    gather_events(cascade, found->second);
  }
  std::sort(saved.retired_keys.begin(), saved.retired_keys.end());
  return saved;
}

saved_partition read_saved_partition(const saved_records& records, std::int32_t partition) {
  saved_state_reader reader(partition);
  reader.reserve(records.size());
  for (const auto& [key, value] : records) {
    const std::string_view bytes = value;
    reader.add(key, &bytes);
  }
  return reader.finish();
}

}  // namespace virelle
