// The categorical-numeric range family: for every frequent category of a
// source column (categorical_distribution.hpp says which are frequent), the
// numeric range rule applied to the target values of that category's rows; a
// row whose target lies outside every range of its category violates it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "families/numeric_range/numeric_range.hpp"

namespace engine {

// The learn rule, for every group at once: learn_ranges of each group's
// values, so a category's buffers follow its own number of rows. Row i belongs to group codes[i] (a negative code to none). Throws
// std::invalid_argument when codes and values differ in length and
// std::out_of_range for a code of group_count or more.
std::vector<std::vector<NumericRange>> dense_ranges_by_group(std::span<const std::int64_t> codes,
                                                             std::span<const double> values,
                                                             std::size_t group_count,
                                                             GapRule rule = {});

// The check rule: marks the rows whose value lies outside every range of
// their group (both ends inclusive); a group without ranges has no value
// inside one, so all its rows are marked. Rows of no group are never marked.
// Ranges need not be sorted. NaN values are never marked. Throws std::invalid_argument when codes and values differ in length
// and std::out_of_range for a code of group_ranges.size() or more.
std::vector<std::uint8_t> outside_group_ranges(
    std::span<const std::int64_t> codes, std::span<const double> values,
    const std::vector<std::vector<NumericRange>>& group_ranges);

}  // namespace engine
