/*
 * Learns dense value ranges per category and marks rows outside them. Learning validates the gap
 * rule and group count, splits values by code with group_values, sorts each group and learns its
 * ranges from the sorted values. Checking first flattens every group's range bounds into two
 * arrays indexed by an offset table. It then tests each row's value against its own group's slice.
 */
#include "families/categorical_numeric_range/categorical_numeric_range.hpp"

#include <cmath>
#include <stdexcept>

#include "engine/grouping.hpp"
#include "engine/sorting.hpp"

namespace engine {

std::vector<std::vector<NumericRange>> dense_ranges_by_group(std::span<const std::int64_t> codes,
                                                             std::span<const double> values,
                                                             std::size_t group_count,
                                                             GapRule rule) {
    check_gap_rule(rule);
    // Refused before any per-group vector is built.
    if (group_count >= std::vector<std::size_t>().max_size())
        throw std::length_error("too many groups");
    auto groups = group_values(codes, values, group_count);
    std::vector<std::vector<NumericRange>> result(group_count);
    for (std::size_t g = 0; g < group_count; ++g) {
        sort_ascending(groups[g]);
        result[g] = learn_ranges_of_sorted(groups[g], rule);
    }
    return result;
}

std::vector<std::uint8_t> outside_group_ranges(
    std::span<const std::int64_t> codes, std::span<const double> values,
    const std::vector<std::vector<NumericRange>>& group_ranges) {
    if (codes.size() != values.size())
        throw std::invalid_argument("codes and values must have the same length");
    // The bounds of all groups side by side, group g's in [first[g], first[g + 1]):
    // the row loop then reads two flat arrays instead of chasing vectors.
    std::vector<std::size_t> first{0};
    std::vector<double> lower, upper;
    for (const auto& ranges : group_ranges) {
        for (const auto& r : ranges) {
            lower.push_back(r.min);
            upper.push_back(r.max);
        }
        first.push_back(lower.size());
    }
    std::vector<std::uint8_t> marks(codes.size(), 0);
    const auto groups = static_cast<std::int64_t>(group_ranges.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const std::int64_t c = codes[i];
        // Checked before the NaN skip, so a too-large code throws even on a NaN row; negative
        // codes compare below groups and reach the skip.
        if (c >= groups) throw std::out_of_range("group code beyond the number of groups");
        const double v = values[i];
        if (c < 0 || std::isnan(v)) continue;
        const std::size_t begin = first[static_cast<std::size_t>(c)];
        // first holds one offset more than there are groups, so c + 1 is in bounds for every code
        // below the group count.
        const std::size_t end = first[static_cast<std::size_t>(c) + 1];
        bool outside = true;  // until a range holds the value: none does in an empty group
        for (std::size_t k = begin; k < end && outside; ++k)
            outside = v < lower[k] || v > upper[k];
        marks[i] = outside;
    }
    return marks;
}

}  // namespace engine
