#pragma once
// The generator's cascade record and the reader of the cascades data file, for orvex::IndexedDataset.
//
// File layout: a header line (skipped whole, whatever it holds), then one cascade per line: the 1-based positions
// `first` and `last` of its first and last tweet among the records of the tweets data file (header not counted),
// as unsigned integers separated by one non-blank character (normally ','). Blanks and empty lines between
// records are skipped; the last line needs no line end. A line must satisfy 1 <= first <= last < 2^31; the
// positions are checked against the number of tweets only when a tweet is read.

#include <concepts>
#include <cstdint>
#include <istream>
#include <iterator>
#include <utility>

namespace virelle {

// The highest tweet position a cascade line may name: the paged cache counts records with 32-bit signed numbers.
inline constexpr std::uint64_t max_cascade_position = 0x7fffffff;

// Reads the two positions of one cascade line and checks 1 <= first <= last <= max_cascade_position.
// Throws std::runtime_error naming the field and what was found for a malformed number or a missing separator, and
// "Invalid cascade <first>,<last>: ..." for positions outside that range.
std::pair<std::uint64_t, std::uint64_t> read_cascade_positions(std::istream& in);

// What a cascade asks of the iterator kind `It` over the tweet collection:
//  - value initialisation gives an iterator bound to no collection, and `attached()` tells whether an iterator is
//    bound (the cascade has a base exactly when its tweets_begin is bound);
//  - copy construction and copy assignment;
//  - `it + n`, with n of the iterator's difference type, gives the iterator n records further.
// The cascade never dereferences its iterators; its users do, expecting a Tweet.
template <typename It>
concept TweetIterator = std::copyable<It> && std::default_initializable<It> &&
                        requires(const It it, std::iter_difference_t<It> n) {
                          { it.attached() } -> std::convertible_to<bool>;
                          { it + n } -> std::convertible_to<It>;
                        };

// One cascade: the half-open run [begin, end) of the tweet collection whose record 0 is tweets_begin (the base).
// Plain record; with a trivially copyable It it is trivially copyable.
template <TweetIterator It>
struct Cascade {
  It tweets_begin{};              // the base; unbound while the cascade has none
  std::uint64_t begin_offset = 0;  // 0-based position of the first tweet
  std::uint64_t end_offset = 0;    // 0-based position one past the last tweet
  It begin{};                     // tweets_begin + begin_offset
  It end{};                       // tweets_begin + end_offset

  // Sets both offsets (in that order) and recomputes begin and end when the cascade has a base.
  Cascade& operator=(std::pair<std::uint64_t, std::uint64_t> offsets) {
    begin_offset = offsets.first;
    end_offset = offsets.second;
    update_from_offsets();
    return *this;
  }

  // Sets the base and computes begin and end from the stored offsets.
  Cascade& operator=(It base) {
    tweets_begin = std::move(base);
    update_from_offsets();
    return *this;
  }

  bool has_base() const noexcept { return tweets_begin.attached(); }

  // Without a base, does nothing: begin and end are set once a base arrives.
  void update_from_offsets() {
    if (!has_base()) return;
    using offset_type = std::iter_difference_t<It>;
    begin = tweets_begin + static_cast<offset_type>(begin_offset);
    end = tweets_begin + static_cast<offset_type>(end_offset);
  }
};

// Reads one cascade line (see read_cascade_positions) and assigns the 0-based offsets (first - 1, last).
template <typename It>
std::istream& operator>>(std::istream& in, Cascade<It>& cascade) {
  const auto [first, last] = read_cascade_positions(in);
  cascade = std::pair<std::uint64_t, std::uint64_t>(first - 1, last);
  return in;
}

// Reader of the cascades data file. Every cascade it reads gets the parser's base, whatever base the record held.
template <TweetIterator It>
struct CascadeParser {
  using record_type = Cascade<It>;

  It tweets_begin;

  explicit CascadeParser(It base) : tweets_begin(std::move(base)) {}

  // Skips the header line.
  void readBegin(std::istream& in) const;

  // Reads one line into `cascade`: sets its offsets and its base (begin and end computed once, from the parser's
  // base). Throws as read_cascade_positions does. No tweet is read.
  void read(std::istream& in, record_type& cascade) const {
    const auto [first, last] = read_cascade_positions(in);
    cascade.begin_offset = first - 1;
    cascade.end_offset = last;
    cascade = tweets_begin;
  }

  // Consumes one line as read does, refusing exactly what read refuses with the same messages, without building
  // the cascade: the index build only needs to know where each record ends.
  void skip(std::istream& in) const { read_cascade_positions(in); }

  // Skips blanks and line ends; true when another record follows.
  bool readSeparator(std::istream& in) const;
};

template <TweetIterator It>
CascadeParser<It> cascade_parser(It tweets_begin) {
  return CascadeParser<It>(std::move(tweets_begin));
}

// Shared, non-template parts of CascadeParser.
void skip_cascade_header(std::istream& in);
bool skip_to_next_cascade(std::istream& in);

template <TweetIterator It>
void CascadeParser<It>::readBegin(std::istream& in) const {
  skip_cascade_header(in);
}

template <TweetIterator It>
bool CascadeParser<It>::readSeparator(std::istream& in) const {
  return skip_to_next_cascade(in);
}

}  // namespace virelle
