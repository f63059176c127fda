/*
 * Compares the times of an index file and its data file, reads single offsets out of the index,
 * and turns a record number into a line number for messages. The index is read by seeking to
 * fixed-size entries, while finding a line reads the data file from its start up to the record.
 * Files that cannot be read give an empty result rather than an exception, so a caller cannot take
 * that result as proof of a fit.
 */
#include "generator/index_fit.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <sys/stat.h>
#include <time.h>

namespace virelle {
namespace {

constexpr std::uint64_t entry_size = 16;

// The status of a regular file; nothing for a path that is missing or is not
// a file (a folder, say), which the dataset reports when it opens it.
std::optional<struct stat> status_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return info;
}

bool earlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The wall clock, as file times are written.
timespec now() {
  timespec time{};
  ::clock_gettime(CLOCK_REALTIME, &time);
  return time;
}

}  // namespace

std::optional<IndexOffsets> IndexOffsets::open(const std::string& path) {
  const auto size = index_fit_detail::file_size(path);
  std::ifstream file(path, std::ios::binary);
  if (!size || !file) return std::nullopt;
  // The division drops an incomplete entry at the end: 40 bytes count as 2 entries.
  return IndexOffsets(std::move(file), static_cast<std::uint64_t>(*size) / entry_size);
}

std::optional<std::int64_t> IndexOffsets::offset(std::uint64_t record) {
  std::array<unsigned char, 8> bytes{};
  // A read that failed earlier leaves the stream's error bits set, and the next seek would fail
  // with them.
  file_.clear();
  if (record >= count_ || !file_.seekg(static_cast<std::streamoff>(record * entry_size)) ||
      !file_.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  // Goes from the last byte to the first, as the lowest byte is stored first: 0x10, 0x02 and six
  // zeros give 2 * 256 + 16 = 528, whatever the host's byte order.
  for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
  return static_cast<std::int64_t>(value);
}

std::optional<std::string> index_file_age_misfit(const std::string& data_path, const std::string& index_path) {
  const auto data = status_of(data_path);
  const auto index = status_of(index_path);
  if (!data || !index) return std::nullopt;
  // A change in the future says nothing of the index's age: judged by its content alone.
  if (earlier(now(), data->st_mtim)) return std::nullopt;
  // Strict, so equal times count as a fit and the content checks decide.
  if (earlier(index->st_mtim, data->st_mtim)) return std::string("it was written before the data file's last change");
  return std::nullopt;
}

std::optional<double> data_file_time_ahead(const std::string& data_path) {
  const auto data = status_of(data_path);
  if (!data) return std::nullopt;
  const timespec current = now();
  if (!earlier(current, data->st_mtim)) return std::nullopt;
  // The nanosecond part may be negative and then corrects the seconds: 10.1 against 8.9 gives 2 -
  // 0.8 = 1.2.
  return static_cast<double>(data->st_mtim.tv_sec - current.tv_sec) +
         static_cast<double>(data->st_mtim.tv_nsec - current.tv_nsec) / 1e9;
}

std::optional<std::uint64_t> line_of_record(const std::string& data_path, const std::string& index_path,
                                            std::uint64_t record) {
  auto offsets = IndexOffsets::open(index_path);
  if (!offsets) return std::nullopt;
  const auto start = offsets->offset(record);
  std::ifstream data(data_path, std::ios::binary);
  if (!start || !data) return std::nullopt;
  std::uint64_t line = 1;
  std::int64_t position = 0;
  std::array<char, 1 << 16> block{};
  // Line ends before the entry's offset, then the white space that may stand between it and the record.
  while (position < *start) {
    // Never reads past the entry's offset, so the loop below starts exactly there.
    const auto wanted = std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), *start - position);
    data.read(block.data(), wanted);
    const auto got = data.gcount();
    if (got <= 0) return std::nullopt;
    for (std::streamsize i = 0; i < got; ++i) line += block[static_cast<std::size_t>(i)] == '\n';
    position += got;
  }
  for (int c = data.get(); c != std::ifstream::traits_type::eof() && std::isspace(c) != 0; c = data.get()) {
    line += c == '\n';
  }
  return line;
}

namespace index_fit_detail {

std::vector<std::uint64_t> sampled_entries(std::uint64_t count, std::uint64_t spread) {
  std::vector<std::uint64_t> entries;
  if (count == 0) return entries;
  entries.push_back(0);
  for (std::uint64_t i = 1; i <= spread; ++i) {
    // This is count * i / (spread + 1), split so that the large product cannot overflow. With
    // count 1000 and spread 62, i = 2 gives 15 * 2 + 55 * 2 / 63 = 31.
    const std::uint64_t entry = count / (spread + 1) * i + (count % (spread + 1)) * i / (spread + 1);
    // Small counts give the same entry several times; this keeps the list strictly increasing and
    // leaves the last entry to the line after the loop.
    if (entry > entries.back() && entry + 1 < count) entries.push_back(entry);
  }
  if (count > 1) entries.push_back(count - 1);
  return entries;
}

std::optional<std::int64_t> file_size(const std::string& path) {
  const auto info = status_of(path);
  if (!info || S_ISDIR(info->st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(info->st_size);
}

}  // namespace index_fit_detail
}  // namespace virelle
