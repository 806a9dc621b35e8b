// The batch side of the numeric range family: the buckets a column's training rows
// occupied become ranges, touching ranges merge, each merged range is widened
// by a buffer, and a value inside none of the widened ranges violates it.
// Unlike the service side's check (mark_outside_ranges), a missing value lies
// in no range and violates, and a constraint without ranges marks every value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "families/numeric_range/numeric_range.hpp"

namespace engine {

// The share of a merged range's width added below and above it.
inline constexpr double kRangeBufferFraction = 0.05;

// The ranges of a stored constraint: bucket i spans lower[i] to its stored
// upper bound, or, where none is stored, to lower[i] plus the smallest step
// between consecutive lower bounds in stored order (0 for a single bucket).
// lower, counts and upper have one entry per bucket.
std::vector<NumericRange> stored_bucket_ranges(std::span<const double> lower,
                                               std::span<const std::int64_t> counts,
                                               std::span<const std::optional<double>> upper);

// Sorts the ranges by min (stable) and joins each range that starts at or
// before the end of the range being built (the bounds widen to cover both,
// the counts add up). With discard_empty, merged ranges whose count is 0 or
// less are dropped. NaN bounds throw std::invalid_argument.
std::vector<NumericRange> merge_touching_ranges(std::vector<NumericRange> ranges, bool discard_empty);

// [min, max] widened by fraction x (max - min) on each side. A range of width
// 0 keeps its limits; an infinite width adds no buffer (an infinite end stays
// infinite). Throws std::invalid_argument when min > max or either is NaN.
std::pair<double, double> limits_with_buffer(double min, double max, double fraction);

// The widened ranges of the rule: merge_touching_ranges(ranges, true), then
// limits_with_buffer of each merged range.
std::vector<std::pair<double, double>> buffered_ranges(std::vector<NumericRange> ranges, double fraction);

// out[i] = 1 when values[i] lies in none of the intervals (both ends
// inclusive); NaN lies in none. Intervals may overlap and come in any order.
// Returns the number of marked values.
std::int64_t mark_outside_intervals(std::span<const double> values,
                                    std::vector<std::pair<double, double>> intervals,
                                    std::span<std::uint8_t> out);

// The batch check of a marker column that entered holding `marks`: marks[i]
// ends 1 exactly when it entered 0 and values[i] lies in none of the
// intervals (callers hand it all zeros). Returns the number of marked values.
std::int64_t settle_outside_marks(std::span<const double> values,
                                  std::vector<std::pair<double, double>> intervals,
                                  std::span<std::uint8_t> marks);

}  // namespace engine
