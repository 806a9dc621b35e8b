// Element-wise interval tests over numeric columns.
#pragma once

#include <cstdint>
#include <span>

namespace engine {

// out[i] = 1 when values[i] < lower or values[i] > upper; NaN gives 0.
// Returns the number of marked elements.
std::int64_t mark_outside(std::span<const double> values, double lower, double upper,
                          std::span<std::uint8_t> out);

}  // namespace engine
