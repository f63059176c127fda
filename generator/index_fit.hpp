#pragma once
// Whether an existing index file still fits its data file, checked before the index is used.
//
// An index file holds, for every record of its data file, the byte offset where the record starts (16 bytes per
// record: the offset as a little-endian signed 64-bit integer, then 8 bytes of zero). Nothing in it ties it to
// its data file, so an index written for an earlier version of the file, or for another data set whose index has
// the same path, would be used as it stands and put the records at the wrong places.

#include <cstdint>
#include <fstream>
#include <ios>
#include <optional>
#include <string>
#include <vector>

#include "orvex/record_parser.hpp"

namespace virelle {

// The record offsets held by an index file, read without the dataset.
class IndexOffsets {
 public:
  // Opens the index file; std::nullopt when it cannot be read.
  static std::optional<IndexOffsets> open(const std::string& path);

  std::uint64_t count() const noexcept { return count_; }
  // Offset of record `record` (< count()); std::nullopt when it cannot be read.
  std::optional<std::int64_t> offset(std::uint64_t record);

 private:
  explicit IndexOffsets(std::ifstream file, std::uint64_t count) : file_(std::move(file)), count_(count) {}

  std::ifstream file_;
  std::uint64_t count_;
};

// Why the index file does not fit the data file, or std::nullopt when it fits (as far as the checks go) or when
// either file cannot be read (opening the dataset reports that). The checks, cheapest first:
//  - the index file was last written before the data file's last change, unless that change lies in the future
//    (see data_file_time_ahead): an index written now would then never be newer, and the content checks below
//    decide alone;
//  - the index's last record starts at or past the end of the data file;
//  - the records at a sample of entries (the first, the last and up to 62 spread between them) do not start where
//    the entries say: reading the header puts the data file at entry 0, reading each sampled record with the
//    parser must end where the next entry says, and after the last record only white space may follow.
// Requirements on Parser: see orvex::RecordParser; the sampled records are read into a scratch record.
std::optional<std::string> index_file_age_misfit(const std::string& data_path, const std::string& index_path);

// How far in the future the data file's modification time lies, in seconds (as when it was copied with its times
// from a host whose clock runs ahead), or std::nullopt when it does not, or the file cannot be read.
std::optional<double> data_file_time_ahead(const std::string& data_path);

template <orvex::RecordParser Parser>
std::optional<std::string> index_misfit(const Parser& parser, const std::string& data_path,
                                        const std::string& index_path);

// The 1-based line of the data file on which record `record` begins (its first character that is not white space),
// found through the index file; std::nullopt when the files cannot be read that far.
std::optional<std::uint64_t> line_of_record(const std::string& data_path, const std::string& index_path,
                                            std::uint64_t record);

namespace index_fit_detail {

// Entries worth reading: the first, the last and up to `spread` between them, in order.
std::vector<std::uint64_t> sampled_entries(std::uint64_t count, std::uint64_t spread);

std::optional<std::int64_t> file_size(const std::string& path);

}  // namespace index_fit_detail

template <orvex::RecordParser Parser>
std::optional<std::string> index_misfit(const Parser& parser, const std::string& data_path,
                                        const std::string& index_path) {
  if (auto misfit = index_file_age_misfit(data_path, index_path)) return misfit;
  auto offsets = IndexOffsets::open(index_path);
  const auto data_size = index_fit_detail::file_size(data_path);
  std::ifstream data(data_path, std::ios::binary);
  if (!offsets || !data_size || !data) return std::nullopt;

  const std::string not_at_records = "its entries do not stand at the starts of the data file's records";
  const std::string records_past_end = "the data file holds records past its last entry";
  typename Parser::record_type scratch{};
  Parser reader = parser;
  try {
    reader.readBegin(data);
    if (!data) return not_at_records;
    const std::int64_t first_record = static_cast<std::int64_t>(data.tellg());
    const std::uint64_t count = offsets->count();
    if (count == 0) {
      // No entry: the data file must hold nothing but white space after its header.
      return reader.readSeparator(data) ? std::optional<std::string>(records_past_end) : std::nullopt;
    }
    const auto last = offsets->offset(count - 1);
    if (!last) return std::nullopt;
    if (*last >= *data_size) return std::string("its last entry lies beyond the end of the data file");

    for (const std::uint64_t entry : index_fit_detail::sampled_entries(count, 62)) {
      const auto start = offsets->offset(entry);
      if (!start) return std::nullopt;
      if (entry == 0 && *start != first_record) return not_at_records;
      data.clear();
      if (!data.seekg(*start)) return not_at_records;
      reader.read(data, scratch);
      if (data.fail()) return not_at_records;
      const bool more = reader.readSeparator(data);
      if (entry + 1 == count) {
        if (more) return records_past_end;
        continue;
      }
      const auto next = offsets->offset(entry + 1);
      if (!next) return std::nullopt;
      if (!more || data.fail() || static_cast<std::int64_t>(data.tellg()) != *next) return not_at_records;
    }
  } catch (const std::exception&) {
    // The parser could not read a record where an entry points.
    return not_at_records;
  }
  return std::nullopt;
}

}  // namespace virelle
