#include "engine/numeric_ranges.hpp"
#include "engine/grouping.hpp"
#include "engine/sorting.hpp"

#include "engine/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace engine {
namespace {

// Cuts an ascending, NaN-free sample into dense ranges.
std::vector<NumericRange> ranges_of_sorted(std::span<const double> sorted, GapRule rule) {
    std::vector<NumericRange> ranges;
    if (sorted.empty()) return ranges;
    const double quartiles[] = {0.25, 0.75};
    const auto q = quantiles(sorted, quartiles);
    // A zero fraction sets no bound, even on an infinite (or undefined) width.
    const auto bound = [](double fraction, double width) {
        return fraction == 0.0 ? 0.0 : fraction * width;
    };
    const double span_bound = bound(rule.span_fraction, sorted.back() - sorted.front());
    const double iqr_bound = bound(rule.iqr_fraction, q[1] - q[0]);
    NumericRange current{sorted.front(), sorted.front(), 1};
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        // Compared one bound at a time: a NaN width (an IQR between -inf and
        // +inf) splits nothing, and a NaN gap (between equal infinities) neither.
        const double gap = sorted[i] - current.max;
        if (gap > span_bound && gap > iqr_bound) {
            ranges.push_back(current);
            current = {sorted[i], sorted[i], 0};
        }
        current.max = sorted[i];
        ++current.count;
    }
    ranges.push_back(current);
    return ranges;
}

void check_rule(GapRule rule) {
    for (double f : {rule.span_fraction, rule.iqr_fraction})
        if (!(f >= 0.0) || !std::isfinite(f))
            throw std::invalid_argument("gap fractions must be finite numbers of at least 0");
}

}  // namespace

std::vector<NumericRange> dense_ranges(std::span<const double> values, GapRule rule) {
    check_rule(rule);
    std::vector<double> sorted;
    sorted.reserve(values.size());
    for (double v : values)
        if (!std::isnan(v)) sorted.push_back(v);
    sort_ascending(sorted);
    return ranges_of_sorted(sorted, rule);
}

std::vector<std::vector<NumericRange>> dense_ranges_by_group(std::span<const std::int64_t> codes,
                                                             std::span<const double> values,
                                                             std::size_t group_count,
                                                             GapRule rule) {
    check_rule(rule);
    if (group_count >= std::vector<std::size_t>().max_size())
        throw std::length_error("too many groups");
    auto groups = group_values(codes, values, group_count);
    std::vector<std::vector<NumericRange>> result(group_count);
    for (std::size_t g = 0; g < group_count; ++g) {
        sort_ascending(groups[g]);
        result[g] = ranges_of_sorted(groups[g], rule);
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
        if (c >= groups) throw std::out_of_range("group code beyond the number of groups");
        const double v = values[i];
        if (c < 0 || std::isnan(v)) continue;
        const std::size_t begin = first[static_cast<std::size_t>(c)];
        const std::size_t end = first[static_cast<std::size_t>(c) + 1];
        bool outside = begin != end;  // a group without ranges flags nothing
        for (std::size_t k = begin; k < end && outside; ++k)
            outside = v < lower[k] || v > upper[k];
        marks[i] = outside;
    }
    return marks;
}

}  // namespace engine
