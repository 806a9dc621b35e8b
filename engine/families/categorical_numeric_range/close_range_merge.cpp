/*
 * Merges a category's numeric ranges that lie close together and drops the thin ones. One pass
 * rejects NaN bounds, finds the overall span and totals the rows. A stable sort by min then orders
 * the by-value copy. A second pass folds each range into the last merged one unless they are more
 * than the threshold apart. A final filter removes merged ranges whose count is not above
 * min_share of the total.
 */
#include "families/categorical_numeric_range/close_range_merge.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace engine {

std::vector<NumericRange> merge_close_ranges(std::vector<NumericRange> ranges, bool is_integer,
                                             CloseRangeRule rule) {
    if (ranges.empty()) return {};
    double lowest = ranges.front().min, highest = ranges.front().max;
    std::int64_t total = 0;
    for (const auto& r : ranges) {
        if (std::isnan(r.min) || std::isnan(r.max)) throw std::invalid_argument("a range bound is NaN");
        lowest = std::min(lowest, r.min);
        highest = std::max(highest, r.max);
        total += r.count;
    }
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const NumericRange& a, const NumericRange& b) { return a.min < b.min; });
    // The threshold is a share of the whole span: a span of 0 to 20 with buffer 0.1 gives 2, and
    // an integer span of 25 gives 2.5, rounded up to 3.
    double threshold = rule.buffer * (highest - lowest);
    if (is_integer) threshold = std::ceil(threshold);
    std::vector<NumericRange> merged;
    for (const auto& r : ranges) {
        if (!merged.empty()) {
            NumericRange& last = merged.back();
            // Ranges touching or overlapping within the threshold merge: last.max 10 plus
            // threshold 2 is not below a min of 10, so 0-10 and 10-20 join.
            const bool apart = last.min > r.max + threshold || last.max + threshold < r.min;
            if (!apart) {
                last.min = std::min(last.min, r.min);
                last.max = std::max(last.max, r.max);
                last.count += r.count;
                continue;
            }
        }
        merged.push_back(r);
    }
    const double least = rule.min_share * static_cast<double>(total);
    // A count equal to the limit is dropped too: with 1000 rows and 0.005 the limit is 5, so 5
    // rows go and 6 stay.
    std::erase_if(merged, [least](const NumericRange& r) { return !(static_cast<double>(r.count) > least); });
    return merged;
}

}  // namespace engine
