// Counts of observations by upper bound, for a Prometheus histogram.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace virelle::metrics {

class histogram {
 public:
  // `upper_bounds`: finite and strictly increasing; throws
  // std::invalid_argument otherwise. The bucket of +Inf is implicit.
  explicit histogram(std::initializer_list<double> upper_bounds);

  // Counts `value` in the first bucket whose bound is at least `value` (in
  // none of the finite ones when it is above them all). Constant memory,
  // linear in the number of bounds.
  void observe(double value) noexcept;

  const std::vector<double>& upperBounds() const noexcept { return bounds; }
  // Observations at most upperBounds()[i], each counted once (the
  // exposition adds them up).
  const std::vector<std::uint64_t>& countsByBound() const noexcept { return counts; }
  std::uint64_t count() const noexcept { return total; }
  double sum() const noexcept { return added; }

 private:
  std::vector<double> bounds;
  std::vector<std::uint64_t> counts;  // same size as bounds
  std::uint64_t total = 0;
  double added = 0;
};

}  // namespace virelle::metrics
