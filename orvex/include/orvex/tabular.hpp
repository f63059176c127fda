#pragma once
// Views that present a random-access range in the order of an index table, without copying a
// record: Tabular<It> over a table of record numbers, built by packed_shuffle (a random
// permutation made of packets of neighbouring records) or by custom (a table given by the caller).

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvex/detail/arrow_proxy.hpp"

namespace orvex {

// Requirements on It, the underlying range's iterator: copy construction and assignment,
// `end - begin` and `+=` with a signed 32-bit count (the operations of a random-access iterator),
// dereference, `!=`. The dataset and cache iterators meet them.

// Selects the form of Tabular for an iterator type (its second type parameter). No iterator of
// this system is secondary; only the form for std::false_type is defined.
template <class It>
struct is_secondary_iterator : std::false_type {};

// Holds the index table: record numbers of the underlying range, in the view's order.
template <class It>
class TabularBase {
public:
    using table_type = std::vector<std::uint32_t>;

    const table_type& index_table() const noexcept { return table_; }

protected:
    table_type table_;
};

// Iterator over a Tabular: walks the table and reaches each record through the underlying range.
// It refers into the table of its Tabular, which must outlive it.
//
// It yields what the underlying iterator yields, and claims what that one can keep: random
// access when the underlying iterator models std::random_access_iterator (its references, if it
// yields references, stay valid like the underlying range's), input otherwise (over a cache,
// whose references live until their page is loaded again). Its legacy category is random access
// only when, besides, it yields true references.
template <class It>
class TabularIterator {
public:
    using reference = std::iter_reference_t<const It>;
    using value_type = std::iter_value_t<It>;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<std::is_reference_v<reference>, std::add_pointer_t<reference>,
                                       detail::ArrowProxy<value_type>>;
    using iterator_concept =
        std::conditional_t<std::random_access_iterator<It>, std::random_access_iterator_tag, std::input_iterator_tag>;
    using iterator_category =
        std::conditional_t<std::random_access_iterator<It> && std::is_reference_v<reference>,
                           std::random_access_iterator_tag, std::input_iterator_tag>;
    using table_iterator = std::vector<std::uint32_t>::const_iterator;

    TabularIterator() = default;
    TabularIterator(const It& begin, table_iterator position) : begin_(begin), current_(begin), position_(position) {}

    // The record whose number stands at the iterator's table entry: one access to the underlying
    // range, through a scratch iterator kept in this one.
    reference operator*() const {
        // Moved rather than reassigned from begin, so that an iterator that reads files keeps
        // them open from one dereference to the next.
        using step = std::iter_difference_t<It>;
        current_ += static_cast<step>(static_cast<std::int32_t>(*position_)) - static_cast<step>(current_ - begin_);
        return *current_;
    }
    pointer operator->() const {
        if constexpr (std::is_reference_v<reference>) {
            return std::addressof(**this);
        } else {
            return pointer(**this);
        }
    }
    reference operator[](difference_type n) const { return *(*this + n); }

    // Record number, in the underlying range, of the element the iterator stands on.
    std::uint32_t index() const { return *position_; }

    TabularIterator& operator++() { ++position_; return *this; }
    TabularIterator operator++(int) { TabularIterator old(*this); ++position_; return old; }
    TabularIterator& operator--() { --position_; return *this; }
    TabularIterator operator--(int) { TabularIterator old(*this); --position_; return old; }
    TabularIterator& operator+=(difference_type n) { position_ += n; return *this; }
    TabularIterator& operator-=(difference_type n) { position_ -= n; return *this; }
    TabularIterator operator+(difference_type n) const { TabularIterator moved(*this); moved += n; return moved; }
    TabularIterator operator-(difference_type n) const { TabularIterator moved(*this); moved -= n; return moved; }
    friend TabularIterator operator+(difference_type n, const TabularIterator& it) { return it + n; }
    difference_type operator-(const TabularIterator& other) const { return position_ - other.position_; }

    // Unequal when the table positions differ, or else when the underlying begins differ.
    friend bool operator!=(const TabularIterator& a, const TabularIterator& b) {
        return a.position_ != b.position_ || a.begin_ != b.begin_;
    }
    friend bool operator==(const TabularIterator& a, const TabularIterator& b) { return !(a != b); }
    // Order of the table positions (meaningful between iterators of one view).
    friend std::strong_ordering operator<=>(const TabularIterator& a, const TabularIterator& b) {
        return a.position_ - b.position_ <=> 0;
    }

private:
    It begin_{};
    mutable It current_{};
    table_iterator position_{};
};

template <class It, class Secondary = typename is_secondary_iterator<It>::type>
class Tabular;

// The view over a range given by its begin: table entries are offsets from that begin.
template <class It>
class Tabular<It, std::false_type> : public TabularBase<It> {
public:
    using iterator = TabularIterator<It>;
    using const_iterator = iterator;

    // Copies begin, then lets fill(table) fill the (empty) table once.
    template <class Fill>
    Tabular(const It& begin, Fill&& fill) : begin_(begin) {
        std::forward<Fill>(fill)(this->table_);
    }

    iterator begin() const { return iterator(begin_, this->table_.cbegin()); }
    iterator end() const { return iterator(begin_, this->table_.cend()); }

private:
    It begin_;
};

// A view of [begin, end) in a random order that keeps packets together: the range is cut into
// consecutive packets of packetSize records (the last one shorter when packetSize does not divide
// the size); the order of the packets is shuffled, then the order inside packet 0, 1, ... in
// turn, all with the engine (std::shuffle), in that order. Throws std::invalid_argument when the
// packet size is 0.
template <class It, class Engine>
Tabular<It> packed_shuffle(const It& begin, const It& end, std::uint32_t packetSize, Engine& engine) {
    if (packetSize == 0) throw std::invalid_argument("packed_shuffle: packet size 0 is invalid, it must be at least 1");
    const auto n = static_cast<std::uint32_t>(end - begin);
    return Tabular<It>(begin, [&](std::vector<std::uint32_t>& table) {
        table.resize(n);
        const std::uint32_t packets = n / packetSize + (n % packetSize != 0 ? 1 : 0);
        std::vector<std::uint32_t> order(packets);
        std::iota(order.begin(), order.end(), 0U);
        std::shuffle(order.begin(), order.end(), engine);

        std::vector<std::uint32_t> records(n);
        std::iota(records.begin(), records.end(), 0U);
        // Packet k covers records k * packetSize up to the next packet's start.
        const auto packetStart = [&](std::uint32_t k) {
            return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{k} * packetSize, n));
        };
        for (std::uint32_t k = 0; k < packets; ++k) {
            std::shuffle(records.begin() + packetStart(k), records.begin() + packetStart(k + 1), engine);
        }

        auto out = table.begin();
        for (const std::uint32_t k : order) {
            out = std::copy(records.begin() + packetStart(k), records.begin() + packetStart(k + 1), out);
        }
    });
}

// A view over the range starting at begin in the order of the record numbers [first, last).
template <class It, class TableIt>
Tabular<It> custom(const It& begin, TableIt first, TableIt last) {
    return Tabular<It>(begin, [&](std::vector<std::uint32_t>& table) { table.assign(first, last); });
}

}  // namespace orvex
