// The id index of a processor: every cascade id it has seen, with the cascade
// it names while that one is observed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace virelle {

struct tweetCascade;

// An open-addressing table (linear probing, deletion by backward shift) whose
// slots (a cache line each) hold the key itself: a lookup, made once per event among hundreds of
// thousands of ids, costs about one cache miss, where a node-based map costs
// one for the bucket, one for the node and a string comparison. Ids of up to
// 15 characters stay inside the slot's string.
class cascade_index {
 public:
  struct alignas(64) entry {
    std::string key;
    // Expired once the cascade is retired; the id stays, so that a later
    // tweet with it is ignored until a retweet makes the index forget it.
    std::weak_ptr<tweetCascade> cascade;
    // The id of a cascade judged over at a retweet, kept only to tell its
    // later retweets apart from those of an unknown cascade: a lookup treats
    // it as absent.
    bool ended = false;

   private:
    friend class cascade_index;
    bool used = false;
    std::uint64_t hash = 0;
  };

  explicit cascade_index(std::size_t initial_slots = 16);

  // The entry of `key`, ended ones included, or null. Valid until the next
  // insert or erase.
  entry* find(std::string_view key) noexcept;
  // A new entry for `key`, which must not be indexed. Valid until the next
  // insert or erase.
  entry& insert(std::string_view key);
  // Removes `found`, an entry of this index.
  void erase(entry& found) noexcept;

  std::size_t size() const noexcept { return count; }

 private:
  static std::uint64_t hash_of(std::string_view key) noexcept;
  std::size_t home(std::uint64_t hash) const noexcept { return static_cast<std::size_t>(hash) & mask; }
  void grow();

  std::vector<entry> slots;
  std::size_t mask;
  std::size_t count = 0;
};

}  // namespace virelle
