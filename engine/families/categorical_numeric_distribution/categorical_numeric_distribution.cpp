/*
 * Per-category numeric distribution learning and checking. Learning splits values into groups by
 * code with group_values and fits each nonempty group with numeric_distribution::learn, leaving
 * empty groups without a fit. Checking compares each row's value with its group's lower and upper
 * bound, after lengths are validated.
 */
#include "families/categorical_numeric_distribution/categorical_numeric_distribution.hpp"

#include <cmath>
#include <stdexcept>

#include "engine/grouping.hpp"

namespace engine {

std::vector<std::optional<DistributionFit>> best_distributions_by_group(
    std::span<const std::int64_t> codes, std::span<const double> values, std::size_t group_count) {
    const auto groups = group_values(codes, values, group_count);
    std::vector<std::optional<DistributionFit>> fits(group_count);
    for (std::size_t g = 0; g < group_count; ++g)
        if (!groups[g].empty()) fits[g] = numeric_distribution::learn(groups[g]);
    return fits;
}

std::int64_t mark_outside_group_intervals(std::span<const std::int64_t> codes,
                                          std::span<const double> values,
                                          std::span<const double> lower,
                                          std::span<const double> upper,
                                          std::span<std::uint8_t> out) {
    if (codes.size() != values.size() || codes.size() != out.size())
        throw std::invalid_argument("codes, values and output must have the same length");
    if (lower.size() != upper.size())
        throw std::invalid_argument("every group needs a lower and an upper bound");
    std::int64_t marked = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // Cleared first so every row, skipped or not, leaves a defined mark.
        out[i] = 0;
        const std::int64_t c = codes[i];
        // Rows of no group and NaN values are skipped before the bound lookup, so their code is
        // never range-checked.
        if (c < 0 || std::isnan(values[i])) continue;
        if (static_cast<std::uint64_t>(c) >= lower.size())
            throw std::out_of_range("group code beyond the number of groups");
        const double lo = lower[static_cast<std::size_t>(c)], hi = upper[static_cast<std::size_t>(c)];
        // NaN bounds stand for a group without an interval, so its rows stay unmarked.
        if (std::isnan(lo) || std::isnan(hi)) continue;
        out[i] = values[i] < lo || values[i] > hi;
        marked += out[i];
    }
    return marked;
}

}  // namespace engine
