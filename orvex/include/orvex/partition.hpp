#pragma once
// Cutting a random-access range into consecutive folds of nearly equal size.

#include <cstdint>
#include <iterator>
#include <stdexcept>

namespace orvex::partition {

// K consecutive folds tiling [begin, end) in order. Fold i covers offsets s(i) to s(i + 1) - 1,
// where s(i) is i * n / k rounded to the nearest integer, halves upward: s(0) = 0, s(k) = n, and
// every fold holds floor(n / k) or ceil(n / k) elements.
//
// Requirements on It: copy construction, `end - begin` and `it += n` with n of its difference
// type (the operations of a random-access iterator). They are called directly rather than
// through std::advance, which would step one by one on iterators whose declared category is
// lower than their operations (the cache's, and views over it).
template <class It>
class KFold {
public:
    // Throws std::invalid_argument when k is 0.
    KFold(const It& begin, const It& end, std::uint32_t k)
        : n_(static_cast<std::uint32_t>(end - begin)), k_(k), begin_(begin), end_(end) {
        if (k_ == 0) throw std::invalid_argument("KFold: fold count 0 is invalid, it must be at least 1");
    }

    // First element of fold i, for i from 0 to k (begin(k) is the range's end position).
    It begin(std::uint32_t i) const {
        It first(begin_);
        first += static_cast<std::iter_difference_t<It>>(offset(i));
        return first;
    }
    // One past the last element of fold i: begin(i + 1).
    It end(std::uint32_t i) const { return begin(i + 1); }

    // Offset of fold i's first element from the range's begin. Exact for every n and k: the
    // product i * n is formed in 64 bits.
    std::uint32_t offset(std::uint32_t i) const noexcept {
        const std::uint64_t product = std::uint64_t{i} * n_;
        const std::uint64_t quotient = product / k_;
        const std::uint64_t remainder = product % k_;
        return static_cast<std::uint32_t>(quotient + (2 * remainder >= k_ ? 1 : 0));
    }

    std::uint32_t size() const noexcept { return n_; }
    std::uint32_t folds() const noexcept { return k_; }

private:
    std::uint32_t n_;
    std::uint32_t k_;
    It begin_;
    It end_;
};

}  // namespace orvex::partition
