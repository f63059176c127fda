// Fuzz target: the contents of an index file against a real tweets data file, opened and read the way the
// generator does it: the fit check (rebuilding an index that does not fit), then the records read through a paged
// cache over the dataset's record-naming iterators, block by block in an order the input picks.
//
// The input's first byte picks how its other bytes make the index:
//  - bit 0 clear: they are the index file, as it stands;
//  - bit 0 set: they are edits of the index built for the data file, 5 bytes each: the entry (16 bits,
//    little-endian, modulo the entries), what to do (copy another entry's offset, add to the offset, or write a
//    raw value), and a 16-bit operand.
// Bits 1 to 3 pick the cache's page size and bit 4 its page count; the order of the blocks follows the input.
//
// Invariants:
//  - nothing but std::runtime_error comes out, and every error names the data file and the index file;
//  - a walk over every record that meets no error yields exactly the records of the data file, in number;
//  - when the index differs from the right one in one entry, no record is ever handed out but the one at its
//    number: the walk stops at the wrong entry before it could give another record.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "generator/index_fit.hpp"
#include "generator/params.hpp"
#include "generator/record_context.hpp"
#include "generator/tweet_parser.hpp"
#include "orvex/cache.hpp"
#include "orvex/detail/index_file.hpp"
#include "orvex/indexed_dataset.hpp"

namespace {

using virelle::Tweet;
using virelle::TweetParser;
using virelle::fuzz::check;
using virelle::fuzz::contains;
using Dataset = orvex::IndexedDataset<TweetParser>;

// More records than the fit check samples (an index of them fits in the 4096 bytes of an input), lines of varied
// lengths, blank lines and leading blanks.
constexpr int kRecords = 250;

std::string data_text() {
  std::string text = "time,magnitude,info\n";
  for (int i = 0; i < kRecords; ++i) {
    if (i % 17 == 5) text += "\n";
    if (i % 11 == 3) text += "  ";
    text += std::to_string(i * 3) + "," + std::to_string((i * 7919) % 1000) + (i % 2 ? ".5" : "") + ",msg" +
            std::to_string(i) + std::string(static_cast<std::size_t>(i % 5), ' ') + (i % 7 == 0 ? ", with a comma" : "") +
            "\n";
  }
  return text;
}

struct Fixture {
  virelle::fuzz::ScratchFolder folder{"virelle-fuzz-tweet-index"};
  std::string data_path = folder.file("tweets.csv");
  std::string index_path = folder.file("tweets.idx");
  virelle::Params params{"/dev/null"};
  std::string right_index;      // the index built for the data file
  std::vector<Tweet> records;   // the records, read through it

  Fixture() {
    folder.write("tweets.csv", data_text());
    // The data file is older than any index written afterwards.
    std::filesystem::last_write_time(data_path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    const Dataset dataset(virelle::tweet_parser(params), data_path, index_path);
    for (auto it = dataset.begin(); it != dataset.end(); ++it) records.push_back(*it);
    right_index = read_index();
    check(records.size() == kRecords && right_index.size() == 16 * records.size(), "the fixture's index is built");
  }

  std::string read_index() const {
    std::FILE* in = std::fopen(index_path.c_str(), "rb");
    check(in != nullptr, "the index can be read");
    std::string bytes;
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) bytes.append(block, n);
    std::fclose(in);
    return bytes;
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

bool same(const Tweet& a, const Tweet& b) { return a.t == b.t && a.time == b.time && a.m == b.m && a.msg == b.msg; }

// Offsets as unsigned bits, so that edits wrap around rather than overflow.
std::uint64_t offset_of(const std::string& index, std::size_t entry) {
  std::uint64_t value = 0;
  for (int b = 7; b >= 0; --b) value = (value << 8) | static_cast<unsigned char>(index[16 * entry + static_cast<std::size_t>(b)]);
  return value;
}

void set_offset(std::string& index, std::size_t entry, std::uint64_t offset) {
  unsigned char bytes[16];
  orvex::detail::encodeIndexEntry(static_cast<std::int64_t>(offset), bytes);
  index.replace(16 * entry, 8, reinterpret_cast<const char*>(bytes), 8);
}

// The right index with the edits of `edits` applied.
std::string edited_index(const std::string& right, std::string_view edits) {
  std::string index = right;
  const std::size_t entries = index.size() / 16;
  for (std::size_t at = 0; at + 5 <= edits.size(); at += 5) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(edits[at + i]); };
    const std::size_t entry = (byte(0) | (byte(1) << 8)) % entries;
    const int operand = static_cast<std::int16_t>(byte(3) | (byte(4) << 8));
    switch (byte(2) % 4) {
      case 0:  // another entry's offset
        set_offset(index, entry, offset_of(index, static_cast<std::size_t>(operand & 0x7fff) % entries));
        break;
      case 1:  // moved by a few bytes
        set_offset(index, entry, offset_of(index, entry) + static_cast<std::uint64_t>(operand % 64));
        break;
      case 2:  // moved by more
        set_offset(index, entry, offset_of(index, entry) + static_cast<std::uint64_t>(operand));
        break;
      default:  // any 16 bits in any byte of the entry
        index[16 * entry + static_cast<std::size_t>(operand & 15)] = static_cast<char>(operand >> 8);
        break;
    }
  }
  return index;
}

std::size_t differing_entries(const std::string& index, const std::string& right) {
  if (index.size() != right.size()) return 2;  // never "one"
  std::size_t differing = 0;
  for (std::size_t entry = 0; entry < right.size() / 16; ++entry)
    differing += index.compare(16 * entry, 16, right, 16 * entry, 16) != 0;
  return differing;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Fixture& f = fixture();
  const std::uint8_t mode = data[0];
  const std::string_view rest = virelle::fuzz::as_text(data + 1, size - 1);
  const std::string index = (mode & 1) != 0 ? edited_index(f.right_index, rest) : std::string(rest);
  const bool one_entry_wrong = differing_entries(index, f.right_index) == 1;
  f.folder.write("tweets.idx", index);

  const auto names_both_files = [&](const std::string& message) {
    return contains(message, "data file \"" + f.data_path + "\"") && contains(message, "index file \"" + f.index_path + "\"");
  };

  const TweetParser parser = virelle::tweet_parser(f.params);
  std::optional<Dataset> dataset;
  try {
    const bool misfit = virelle::index_misfit(parser, f.data_path, f.index_path).has_value();
    dataset.emplace(parser, f.data_path, f.index_path);
    if (misfit) dataset->update();
  } catch (const std::runtime_error& error) {
    // Opening reads only the index's length: an index too long for 32-bit record numbers is all it can refuse.
    check(contains(error.what(), "Index file \"" + f.index_path + "\""), "opening names the index file", error.what());
    return 0;
  }

  const std::uint32_t page_size = 1u + ((mode >> 1) & 7u) * 5u;
  const std::uint32_t pages = 1u + ((mode >> 4) & 1u);
  auto cached = orvex::cache(virelle::named_begin(*dataset), virelle::named_end(*dataset), page_size, pages);
  const auto count = static_cast<std::uint32_t>(cached.size());
  // The blocks, each read whole, in an order drawn from the input.
  std::vector<std::uint32_t> blocks;
  for (std::uint32_t first = 0; first < count; first += page_size) blocks.push_back(first);
  std::uint64_t seed = 1469598103934665603ull;
  for (std::size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 1099511628211ull;
  for (std::size_t i = blocks.size(); i > 1; --i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    std::swap(blocks[i - 1], blocks[static_cast<std::size_t>((seed >> 33) % i)]);
  }

  std::vector<bool> seen(count, false);
  try {
    for (const std::uint32_t first : blocks) {
      for (std::uint32_t i = first; i < std::min(count, first + page_size); ++i) {
        const Tweet& tweet = cached.at(static_cast<std::int32_t>(i));
        if (i < f.records.size() && same(tweet, f.records[i])) {
          seen[i] = true;
        } else {
          check(!one_entry_wrong, "one wrong entry never hands out another record", "record " + std::to_string(i));
        }
      }
    }
  } catch (const std::runtime_error& error) {
    check(names_both_files(error.what()), "a read that fails names the data file and the index file", error.what());
    return 0;
  } catch (const std::exception& error) {
    virelle::fuzz::fail("reads fail with std::runtime_error only", error.what());
  }
  // No error: the index was right, or rebuilt.
  check(count == f.records.size(), "a walk without error reads as many records as the data file holds",
        std::to_string(count));
  check(std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }),
        "a walk without error yields the data file's records in number");
  return 0;
}
