#pragma once
// A bounded, paged memory in front of a slow random-access range of records.
//
// Cache<It> holds a fixed number of pages; a page holds a copy of one aligned block of records
// (block k: records k * pageSize up to the smaller of (k + 1) * pageSize and the range's size).
// An access to record i is served by the page holding i's block, or else loads that block into a
// victim page: a page never loaded if there is one, otherwise the loaded page of lowest score,
// the earliest page winning ties. A page's score counts the accesses it served since it was
// loaded, each decayed by a factor 0.9 for every access made to the cache after it: after every
// access, each loaded page's score is 0.9 times the former one rounded to a double, plus 1 for the
// page that served it (1 for a page just loaded).
//
// Those scores are kept lazily, to the same doubles: the cache counts its accesses, a page holds
// its score as of the access it last caught up with, and catches up with the decays it missed
// (detail/decayed_score.hpp) only when it serves an access, when a victim is chosen among all
// loaded pages, or when its score is asked for. An access that its page serves therefore costs
// the same whatever the page count, where decaying every page at every access cost a pass over
// them all. The page that served the last access is tried first, so a walk finds its page without
// looking at the others; and while a page has served every access since its load, its score is
// that of the run's length, from a table, so a walk through it does no arithmetic on scores. A run
// long enough settles on a fixed point, and the decays of a page idle since such a run are looked up
// in another table when a victim is chosen.
//
// A cache belongs to one thread: every access changes the scores of all pages. Its iterators
// reach records by reference into the pages (see CacheIterator for how long such a reference
// lives).

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "orvex/detail/decayed_score.hpp"

namespace orvex {

template <class It>
class Cache;

// An iterator that holds the record it stands on and hands it out by reference from update() (the
// indexed dataset's, and wrappers that forward it). A page loads from such an iterator by copy
// assignment into the record it already holds, which keeps that record's storage (a message's
// characters), instead of taking the copy that operator* returns.
template <class It>
concept HoldsRecord = requires(const It& it) {
    { it.update() } -> std::same_as<const std::iter_value_t<It>&>;
};

// An iterator that can read the record it stands on straight into a record of the caller's (the
// indexed dataset's readInto(), and wrappers that forward it). A page loads from such an iterator
// into its own records, which keeps their storage and spares copying each record out of the
// iterator.
template <class It>
concept ReadsRecordInto = requires(const It& it, std::iter_value_t<It>& record) { it.readInto(record); };

// Iterator over the records of a cache by record number; every dereference is one access to the
// cache and yields a reference into the page that holds the record. That reference stays valid
// until the page is loaded again, which any later access to the cache (through any iterator) may
// do: keep a copy of a record to hold it across accesses.
//
// Its standard category is therefore input, although it has the operations of a random-access
// iterator (+, +=, -, <, ...): the forward and stronger concepts promise references that stay
// valid as long as the range does, which would let algorithms such as std::ranges::max_element
// or std::views::reverse hold a reference across accesses. A value-initialised iterator has no
// cache and is unequal to every iterator on a cache; dereferencing it throws.
template <class It>
class CacheIterator {
public:
    using iterator_concept = std::input_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = std::iter_value_t<It>;
    using difference_type = std::int32_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    CacheIterator() noexcept = default;
    CacheIterator(std::int32_t record, Cache<It>* cache) noexcept : record_(record), cache_(cache) {}

    bool attached() const noexcept { return cache_ != nullptr; }
    std::int32_t record() const noexcept { return record_; }

    // One access to the cache: see Cache::at. Throws std::out_of_range on an iterator with no cache.
    reference operator*() const {
        if (cache_ == nullptr) throw std::out_of_range("Cache iterator on no cache: it was value-initialised and never assigned");
        return cache_->at(record_);
    }
    pointer operator->() const { return &**this; }

    CacheIterator& operator++() noexcept { ++record_; return *this; }
    CacheIterator& operator--() noexcept { --record_; return *this; }
    CacheIterator operator++(int) noexcept { CacheIterator old(*this); ++record_; return old; }
    CacheIterator operator--(int) noexcept { CacheIterator old(*this); --record_; return old; }
    CacheIterator& operator+=(difference_type n) noexcept { record_ += n; return *this; }
    CacheIterator& operator-=(difference_type n) noexcept { record_ -= n; return *this; }
    CacheIterator operator+(difference_type n) const noexcept { return CacheIterator(record_ + n, cache_); }
    CacheIterator operator-(difference_type n) const noexcept { return CacheIterator(record_ - n, cache_); }
    friend CacheIterator operator+(difference_type n, const CacheIterator& it) noexcept { return it + n; }
    difference_type operator-(const CacheIterator& other) const noexcept { return record_ - other.record_; }

    // Equal only on the same cache and the same record number.
    friend bool operator==(const CacheIterator& a, const CacheIterator& b) noexcept {
        return a.cache_ == b.cache_ && a.record_ == b.record_;
    }
    friend bool operator<(const CacheIterator& a, const CacheIterator& b) noexcept { return a.record_ < b.record_; }
    friend bool operator>(const CacheIterator& a, const CacheIterator& b) noexcept { return b < a; }
    friend bool operator<=(const CacheIterator& a, const CacheIterator& b) noexcept { return !(b < a); }
    friend bool operator>=(const CacheIterator& a, const CacheIterator& b) noexcept { return !(a < b); }

private:
    std::int32_t record_ = 0;
    Cache<It>* cache_ = nullptr;
};

// Requirements on It, the iterator of the underlying range:
//  - copy construction;
//  - `it += n` with n of its difference type, and `end - begin` (the operations of a
//    random-access iterator; its declared category does not matter);
//  - dereference giving a record of its value type (a reference or a value), which is
//    default-constructible and copy-assignable (pages hold copies).
// Page loads read through one iterator that the cache keeps and moves from block to block, so
// with the indexed dataset a forward walk reads the file sequentially across pages.
template <class It>
class Cache {
public:
    using value_type = std::iter_value_t<It>;
    using difference_type = std::iter_difference_t<It>;

    class Page {
    public:
        // A page of the cache whose access count is `*accesses` (it outlives the page).
        explicit Page(const std::uint64_t* accesses) noexcept : accesses_(accesses) {}

        // Copies n records read through `it` (an iterator on record `first`, advanced past them)
        // into the page, which then scores 0 as of the current access and starts a run of hits
        // (see get()). While it reads the page counts as not loaded, so a page whose load throws is
        // left not loaded. Keeps the content's storage when the block fits into it.
        void load(It& it, std::int32_t first, std::uint32_t n) {
            loaded_ = false;
            freshRun_ = false;
            content_.resize(n);
            for (auto& record : content_) {
                copyRecord(it, record);
                ++it;
            }
            first_ = first;
            scoreLoad();
            freshRun_ = true;
            loaded_ = true;
        }
        void load(It&& it, std::int32_t first, std::uint32_t n) { load(it, first, n); }

        bool has(std::int32_t i) const noexcept {
            return loaded_ && i >= first_ && static_cast<std::size_t>(i - first_) < content_.size();
        }
        // Serves record i (has(i) must hold) and counts the access. While the page has served every
        // access since its load (the cache ends the run, endRun(), as soon as another page serves
        // one), its score is a function of the run's length alone (detail::HitRunScores): a walk
        // through a page then costs no arithmetic on its score, whose every hit otherwise waits
        // for the one before.
        value_type& get(std::int32_t i) noexcept {
            if (!freshRun_) scoreHit();
            return content_[static_cast<std::size_t>(i - first_)];
        }

        const std::vector<value_type>& content() const noexcept { return content_; }
        std::int32_t first() const noexcept { return first_; }
        // The score after the accesses made so far (meaningful once loaded).
        double score() const noexcept {
            // In a run, the page served the current access too.
            if (freshRun_) return detail::HitRunScores::after(*accesses_ - scoredAt_ + 1);
            return detail::decayedScore(score_, *accesses_ - scoredAt_);
        }
        bool loaded() const noexcept { return loaded_; }

    private:
        friend class Cache;  // ends runs, and catches all pages up at once when it chooses a victim

        // The page served every access from its load up to the one before the current: its score
        // becomes that run's own, as of the run's last access.
        void endRun() noexcept {
            if (!freshRun_) return;
            freshRun_ = false;
            const std::uint64_t hits = *accesses_ - scoredAt_;
            if (hits == 0) return;  // loaded, never served: 0 as of its load
            score_ = detail::HitRunScores::after(hits);
            scoredAt_ += hits - 1;
            settledDecays_ = detail::HitRunScores::settledAfter(hits) ? 0 : kNotSettled;
        }

        // Score 0 as of the current access.
        void scoreLoad() noexcept {
            score_ = 0.0;
            scoredAt_ = *accesses_;
            settledDecays_ = kNotSettled;
        }
        // The decays of the accesses since the score was last brought up to date, then 1 for the
        // current access.
        void scoreHit() noexcept {
            catchUp();
            score_ += 1.0;
            settledDecays_ = kNotSettled;
        }
        // Brings the score up to date with the accesses made so far.
        void catchUp() noexcept {
            const std::uint64_t steps = *accesses_ - scoredAt_;
            if (settledDecays_ != kNotSettled) {
                decaySettled(steps);
            } else {
                score_ = detail::decayedScore(score_, steps);
            }
            scoredAt_ = *accesses_;
        }
        // The score of a page idle since its settled run, `steps` decays later (see settledDecays_).
        void decaySettled(std::uint64_t steps) noexcept {
            settledDecays_ = std::min(settledDecays_ + std::min(steps, detail::SettledRunDecays::length()),
                                      detail::SettledRunDecays::length());
            score_ = detail::SettledRunDecays::after(settledDecays_);
        }

        // Copies the record `it` stands on (see ReadsRecordInto and HoldsRecord).
        static void copyRecord(const It& it, value_type& record) {
            if constexpr (ReadsRecordInto<It>) {
                it.readInto(record);
            } else if constexpr (HoldsRecord<It>) {
                record = it.update();
            } else {
                record = *it;
            }
        }

        const std::uint64_t* accesses_;
        std::vector<value_type> content_;
        std::int32_t first_ = 0;
        double score_ = 0.0;
        std::uint64_t scoredAt_ = 0;  // the access count that score_ is up to date with
        // When not kNotSettled: the page has been idle since a run that settled on HitRunScores'
        // fixed point, and score_ is that score after this many decays, the same double that
        // decayedScore gives, looked up (detail::SettledRunDecays) instead of computed. Never more
        // than the length of that table, whose last score is the fixed point.
        static constexpr std::uint64_t kNotSettled = std::numeric_limits<std::uint64_t>::max();
        std::uint64_t settledDecays_ = kNotSettled;
        bool loaded_ = false;
        bool freshRun_ = false;  // every access since the load (at scoredAt_) was served by this page
    };

    // A cache of nbPages pages of pageSize records over [begin, end); nothing is read yet.
    // Throws std::invalid_argument when the page size or the page count is 0 or the page size or
    // the range does not fit a 32-bit signed record number.
    Cache(const It& begin, const It& end, std::uint32_t pageSize, std::uint32_t nbPages)
        : begin_(begin), reader_(begin), size_(checkedSize(end - begin)), pageSize_(checkedPageSize(pageSize)) {
        const std::size_t count = checkedPageCount(nbPages);
        pages_.reserve(count);
        for (std::size_t p = 0; p < count; ++p) pages_.emplace_back(&accesses_);
    }

    // Iterators point at the cache: it stays where it is for their whole life.
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;
    Cache(Cache&&) = delete;
    Cache& operator=(Cache&&) = delete;
    ~Cache() = default;

    using iterator = CacheIterator<It>;

    iterator begin() noexcept { return iterator(0, this); }
    iterator end() noexcept { return iterator(size_, this); }

    std::int32_t size() const noexcept { return size_; }
    std::int32_t pageSize() const noexcept { return pageSize_; }
    const std::vector<Page>& pages() const noexcept { return pages_; }

    // The copy of record i held in a page, loading i's block when no page holds it. The reference
    // stays valid until the page holding it is loaded again. Throws std::out_of_range when i is
    // outside [0, size); exceptions of the underlying range during a load pass through.
    const value_type& at(std::int32_t i) {
        if (i < 0 || i >= size_) {
            throw std::out_of_range("Cache record " + std::to_string(i) + " is out of range: the cache holds " +
                                    std::to_string(size_) + " records");
        }
        ++accesses_;
        if (pages_[lastServed_].has(i)) return pages_[lastServed_].get(i);
        // Another page serves this access: the last one's run of hits, if it had one, is over.
        pages_[lastServed_].endRun();
        // No two pages hold the same block: the one that holds i, if any, is the only one.
        for (std::size_t p = 0; p < pages_.size(); ++p) {
            if (pages_[p].has(i)) {
                lastServed_ = p;
                return pages_[p].get(i);
            }
        }

        const std::size_t victim = chooseVictim();
        const std::int32_t first = pageSize_ * (i / pageSize_);
        const std::int32_t last = first + std::min(pageSize_, size_ - first);
        reader_ += static_cast<difference_type>(first) - static_cast<difference_type>(reader_ - begin_);
        pages_[victim].load(reader_, first, static_cast<std::uint32_t>(last - first));
        lastServed_ = victim;
        return pages_[victim].get(i);
    }

private:
    // The first page never loaded, or else the loaded page of lowest score, the earliest winning ties.
    std::size_t chooseVictim() noexcept {
        for (std::size_t p = 0; p < pages_.size(); ++p) {
            if (!pages_[p].loaded()) return p;
        }
        catchUpAll();
        std::size_t choice = 0;
        for (std::size_t p = 1; p < pages_.size(); ++p) {
            if (pages_[p].score_ < pages_[choice].score_) choice = p;
        }
        return choice;
    }

    // Brings every page's score up to date. A page idle since a settled run looks its score up;
    // the others' decays are independent, so they run several pages abreast.
    void catchUpAll() noexcept {
        constexpr std::size_t kBatch = 16;
        double scores[kBatch];
        std::uint64_t steps[kBatch];
        Page* batch[kBatch];
        std::size_t n = 0;
        const auto decayBatch = [&] {
            detail::decayedScores(scores, steps, n);
            for (std::size_t k = 0; k < n; ++k) {
                batch[k]->score_ = scores[k];
                batch[k]->scoredAt_ = accesses_;
            }
            n = 0;
        };
        for (Page& page : pages_) {
            if (page.settledDecays_ != Page::kNotSettled) {
                page.catchUp();
                continue;
            }
            batch[n] = &page;
            scores[n] = page.score_;
            steps[n] = accesses_ - page.scoredAt_;
            if (++n == kBatch) decayBatch();
        }
        if (n != 0) decayBatch();
    }

    static std::int32_t checkedSize(difference_type size) {
        if (size < 0 || static_cast<std::uint64_t>(size) > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            throw std::invalid_argument("Cache range of " + std::to_string(size) + " records is not addressable");
        }
        return static_cast<std::int32_t>(size);
    }
    static std::int32_t checkedPageSize(std::uint32_t pageSize) {
        if (pageSize == 0 || pageSize > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
            throw std::invalid_argument("Cache page size " + std::to_string(pageSize) + " is invalid: it must be from 1 to " +
                                        std::to_string(std::numeric_limits<std::int32_t>::max()));
        }
        return static_cast<std::int32_t>(pageSize);
    }
    static std::size_t checkedPageCount(std::uint32_t nbPages) {
        if (nbPages == 0) throw std::invalid_argument("Cache page count 0 is invalid: it must be at least 1");
        return nbPages;
    }

    It begin_;   // only ever used to measure offsets, never dereferenced
    It reader_;  // reads the pages' blocks
    std::int32_t size_;
    std::int32_t pageSize_;
    std::uint64_t accesses_ = 0;   // the pages' clock: their scores decay once per access
    std::vector<Page> pages_;
    std::size_t lastServed_ = 0;   // the page that served the last access; tried first
};

// The cache of nbPages pages of pageSize records over [begin, end).
template <class It>
Cache<It> cache(const It& begin, const It& end, std::uint32_t pageSize, std::uint32_t nbPages) {
    return Cache<It>(begin, end, pageSize, nbPages);
}

}  // namespace orvex
