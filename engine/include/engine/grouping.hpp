// Splitting a numeric column into the values of each group of rows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace engine {

// The values of each group: row i belongs to group codes[i] (a negative code
// to none); NaN values are dropped. Order within a group is row order.
// Throws std::out_of_range for a code beyond group_count (also on a NaN row) and
// std::invalid_argument when the spans' lengths differ.
std::vector<std::vector<double>> group_values(std::span<const std::int64_t> codes,
                                              std::span<const double> values,
                                              std::size_t group_count);

}  // namespace engine
