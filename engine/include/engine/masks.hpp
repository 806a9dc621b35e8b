// Element-wise interval tests over numeric columns.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace engine {

// out[i] = 1 when values[i] < lower or values[i] > upper; NaN gives 0.
// Returns the number of marked elements.
std::int64_t mark_outside(std::span<const double> values, double lower, double upper,
                          std::span<std::uint8_t> out);

// out[i] = 1 when values[i] is one of `members` (pandas' isin for integers).
std::vector<std::uint8_t> mark_members(std::span<const std::int64_t> values,
                                       std::span<const std::int64_t> members);

// into[i] |= from[i]: the rows marked by either of two tests. Returns the
// number of marked elements of `into` afterwards.
std::int64_t merge_marks(std::span<std::uint8_t> into, std::span<const std::uint8_t> from);

// The values whose mark is set, in order.
std::vector<std::int64_t> select_marked(std::span<const std::int64_t> values,
                                        std::span<const std::uint8_t> marks);

// 1.0 where marked, NaN elsewhere: a marker column as pandas builds it.
std::vector<double> marker_column(std::span<const std::uint8_t> marks);

}  // namespace engine
