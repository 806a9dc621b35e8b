// The categorical-numeric distribution family: for every frequent category
// of a source column (categorical_distribution.hpp says which are frequent),
// the numeric distribution rule applied to the target values of that
// category's rows; a row whose target lies outside its category's interval
// violates it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "families/numeric_distribution/numeric_distribution.hpp"

namespace engine {

// The learn rule, for every group at once: row i belongs to group codes[i]
// (a negative code to none). Each group's values are learnt as one numeric
// column with its own quartiles (numeric_distribution::learn): far-out values
// removed, the best distribution fitted, its interval widened to the rest.
// Nothing for a group without a fit (too few or constant values).
std::vector<std::optional<DistributionFit>> best_distributions_by_group(
    std::span<const std::int64_t> codes, std::span<const double> values, std::size_t group_count);

// The check rule: out[i] = 1 where row i's group has an interval and its
// value lies below its lower or above its upper end. NaN bounds mean no
// interval; NaN values and rows of no group are never marked. Returns the
// number of marked rows.
std::int64_t mark_outside_group_intervals(std::span<const std::int64_t> codes,
                                          std::span<const double> values,
                                          std::span<const double> lower,
                                          std::span<const double> upper,
                                          std::span<std::uint8_t> out);

}  // namespace engine
