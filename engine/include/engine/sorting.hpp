// Sorting numeric samples, the step most kernels begin with.
#pragma once

#include <cstdint>
#include <span>

namespace engine {

// Sorts NaN-free doubles ascending. Large samples are radix sorted (four
// passes over 16-bit digits of an order-preserving integer key), several
// times faster than comparison sorting; small ones use std::sort. -0.0 sorts
// before 0.0, which compare equal anyway.
void sort_ascending(std::span<double> values);
void sort_ascending(std::span<std::int64_t> values);

}  // namespace engine
