/*
 * Checks the bounds once, so that observe can stop at the first that fits.
 */
#include "metrics/histogram.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace virelle::metrics {

histogram::histogram(std::initializer_list<double> upper_bounds) : bounds(upper_bounds), counts(bounds.size(), 0) {
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    if (!std::isfinite(bounds[i]) || (i > 0 && !(bounds[i] > bounds[i - 1])))
      throw std::invalid_argument("histogram bounds must be finite and strictly increasing; bound " +
                                  std::to_string(i) + " is " + std::to_string(bounds[i]));
  }
}

void histogram::observe(double value) noexcept {
  // Counted before the search: with bounds 1 and 5, a 5 lands in the second bucket, a 7 only in
  // `total` and `added`.
  ++total;
  added += value;
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    if (value <= bounds[i]) {
      ++counts[i];
      return;
    }
  }
}

}  // namespace virelle::metrics
