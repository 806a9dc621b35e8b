#include "families/numeric_range/numeric_range.hpp"

#include "engine/sorting.hpp"
#include "engine/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace engine {

std::vector<NumericRange> dense_ranges_of_sorted(std::span<const double> sorted, GapRule rule) {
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

void check_gap_rule(GapRule rule) {
    for (double f : {rule.span_fraction, rule.iqr_fraction})
        if (!(f >= 0.0) || !std::isfinite(f))
            throw std::invalid_argument("gap fractions must be finite numbers of at least 0");
}

std::vector<NumericRange> dense_ranges(std::span<const double> values, GapRule rule) {
    check_gap_rule(rule);
    std::vector<double> sorted;
    sorted.reserve(values.size());
    for (double v : values)
        if (!std::isnan(v)) sorted.push_back(v);
    sort_ascending(sorted);
    return dense_ranges_of_sorted(sorted, rule);
}

std::int64_t mark_outside_ranges(std::span<const double> values,
                                 const std::vector<NumericRange>& ranges,
                                 std::span<std::uint8_t> out) {
    if (out.size() != values.size())
        throw std::invalid_argument("output must have the length of the values");
    std::int64_t marked = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        bool outside = !ranges.empty() && !std::isnan(v);
        for (std::size_t k = 0; k < ranges.size() && outside; ++k)
            outside = v < ranges[k].min || v > ranges[k].max;
        out[i] = outside;
        marked += outside;
    }
    return marked;
}

}  // namespace engine
