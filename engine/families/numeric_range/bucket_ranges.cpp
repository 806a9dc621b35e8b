#include "families/numeric_range/bucket_ranges.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace engine {

namespace {
// Up to this many intervals a pass per interval beats a search per value.
constexpr std::size_t kLinearIntervals = 8;
}  // namespace

std::vector<NumericRange> merge_touching_ranges(std::vector<NumericRange> ranges, bool discard_empty) {
    for (const auto& r : ranges)
        if (std::isnan(r.min) || std::isnan(r.max)) throw std::invalid_argument("a range bound is NaN");
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const NumericRange& a, const NumericRange& b) { return a.min < b.min; });
    std::vector<NumericRange> merged;
    for (const auto& r : ranges) {
        if (!merged.empty() && r.min <= merged.back().max) {
            NumericRange& last = merged.back();
            last.max = std::max(last.max, r.max);
            last.count += r.count;
        } else {
            merged.push_back(r);
        }
    }
    if (discard_empty)
        std::erase_if(merged, [](const NumericRange& r) { return r.count <= 0; });
    return merged;
}

std::pair<double, double> limits_with_buffer(double min, double max, double fraction) {
    if (std::isnan(min) || std::isnan(max)) throw std::invalid_argument("a range limit is NaN");
    if (min > max) throw std::invalid_argument("a range's min is greater than its max");
    const double width = max - min;
    if (!std::isfinite(width)) return {min, max};
    return {min - fraction * width, max + fraction * width};
}

std::vector<std::pair<double, double>> buffered_ranges(std::vector<NumericRange> ranges, double fraction) {
    std::vector<std::pair<double, double>> out;
    for (const auto& r : merge_touching_ranges(std::move(ranges), true))
        out.push_back(limits_with_buffer(r.min, r.max, fraction));
    return out;
}

std::int64_t mark_outside_intervals(std::span<const double> values,
                                    std::vector<std::pair<double, double>> intervals,
                                    std::span<std::uint8_t> out) {
    if (out.size() != values.size()) throw std::invalid_argument("marks and values differ in length");
    // Overlapping intervals are joined first, so each value needs one search.
    std::sort(intervals.begin(), intervals.end());
    std::vector<double> lows, highs;
    for (const auto& [lo, hi] : intervals) {
        if (!(lo <= hi)) continue;  // empty or NaN: holds nothing
        if (!highs.empty() && lo <= highs.back()) {
            highs.back() = std::max(highs.back(), hi);
        } else {
            lows.push_back(lo);
            highs.push_back(hi);
        }
    }
    std::int64_t marked = 0;
    const std::size_t n = values.size();
    if (lows.size() <= kLinearIntervals) {
        // Few intervals: one branch-free pass per interval, which the
        // compiler vectorises; NaN is inside none.
        std::fill(out.begin(), out.end(), std::uint8_t{1});
        for (std::size_t k = 0; k < lows.size(); ++k) {
            const double lo = lows[k], hi = highs[k];
            for (std::size_t i = 0; i < n; ++i) {
                const double v = values[i];
                out[i] &= static_cast<std::uint8_t>(!(v >= lo) | !(v <= hi));
            }
        }
        for (std::size_t i = 0; i < n; ++i) marked += out[i];
        return marked;
    }
    const double* starts = lows.data();
    for (std::size_t i = 0; i < n; ++i) {
        const double v = values[i];
        // A branch-free search for the last interval starting at or below v,
        // the only one that can hold it.
        const double* base = starts;
        std::size_t len = lows.size();
        while (len > 1) {
            const std::size_t half = len / 2;
            base = base[half] <= v ? base + half : base;
            len -= half;
        }
        const std::size_t k = static_cast<std::size_t>(base - starts);
        const bool inside = lows[k] <= v && v <= highs[k];  // NaN: neither
        out[i] = !inside;
        marked += !inside;
    }
    return marked;
}

std::int64_t settle_outside_marks(std::span<const double> values,
                                  std::vector<std::pair<double, double>> intervals,
                                  std::span<std::uint8_t> marks) {
    std::vector<std::uint8_t> outside(values.size());
    mark_outside_intervals(values, std::move(intervals), outside);
    std::int64_t marked = 0;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        marks[i] = static_cast<std::uint8_t>((marks[i] ^ 1) & outside[i]);
        marked += marks[i];
    }
    return marked;
}

}  // namespace engine
