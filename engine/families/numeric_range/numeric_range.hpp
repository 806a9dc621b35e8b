// Dense value ranges of numeric samples, per sample or per group of rows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace engine {

struct NumericRange {
    double min = 0.0;
    double max = 0.0;
    std::int64_t count = 0;
};

// When a gap between neighbouring sorted values splits a sample: it must be
// wider than span_fraction x (largest - smallest value) and wider than
// iqr_fraction x the interquartile range. The second rule keeps the thin
// tails of a skewed sample in one range. A fraction of 0 sets no bound. Both
// fractions must be finite and at least 0 (std::invalid_argument otherwise).
struct GapRule {
    double span_fraction = 0.05;
    double iqr_fraction = 0.5;
};

// Sorted values are cut at every gap the rule calls wide; each piece becomes
// a range with its smallest and largest value and its number of values.
// NaN values are ignored. An empty sample has no ranges.
std::vector<NumericRange> dense_ranges(std::span<const double> values, GapRule rule);

// dense_ranges for every group at once: row i belongs to group codes[i]
// (a negative code belongs to no group). Returns one list per group.
// Throws std::invalid_argument when codes and values differ in length and
// std::out_of_range for a code of group_count or more.
std::vector<std::vector<NumericRange>> dense_ranges_by_group(std::span<const std::int64_t> codes,
                                                             std::span<const double> values,
                                                             std::size_t group_count,
                                                             GapRule rule);

// Marks the rows whose value lies outside every range of their group (both
// ends inclusive). Rows of no group, or of a group without ranges, are never
// marked. Ranges need not be sorted. NaN values are never marked.
// Throws std::invalid_argument when codes and values differ in length and
// std::out_of_range for a code of group_ranges.size() or more.
std::vector<std::uint8_t> outside_group_ranges(
    std::span<const std::int64_t> codes, std::span<const double> values,
    const std::vector<std::vector<NumericRange>>& group_ranges);

}  // namespace engine
