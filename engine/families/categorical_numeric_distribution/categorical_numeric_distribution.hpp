// Distributions of a numeric column per group of rows (a category of another
// column), and the test of values against each group's central interval.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/distributions.hpp"

namespace engine {

// For every group: values beyond Tukey's fences (fence_iqr interquartile
// ranges outside the quartiles) are removed, then the best distribution is
// fitted. Its interval [lower, upper] is widened to cover the remaining values,
// so that no training value within the fences counts as an outlier. Nothing
// for a group without a fit (too few or constant values).
std::vector<std::optional<DistributionFit>> best_distributions_by_group(
    std::span<const std::int64_t> codes, std::span<const double> values, std::size_t group_count,
    double tail_probability, double fence_iqr);

// out[i] = 1 where row i's group has an interval and its value lies below its
// lower or above its upper end. NaN bounds mean no interval; NaN values and
// rows of no group are never marked. Returns the number of marked rows.
std::int64_t mark_outside_group_intervals(std::span<const std::int64_t> codes,
                                          std::span<const double> values,
                                          std::span<const double> lower,
                                          std::span<const double> upper,
                                          std::span<std::uint8_t> out);

}  // namespace engine
