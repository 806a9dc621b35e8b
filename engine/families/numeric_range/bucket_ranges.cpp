/*
 * Turns stored buckets into counted ranges, merges ranges that overlap or touch, and widens each
 * merged range by a share of its width. It also marks values that lie outside a set of intervals.
 * The intervals are first sorted and joined into disjoint low/high lists. Up to kLinearIntervals
 * of them are tested against every value, four values at a time where SSE2 is available. More are
 * found by a binary search per value. settle_outside_marks folds the result into marks the caller
 * passes in, and mark_outside_intervals zeroes the marks first.
 */
#include "families/numeric_range/bucket_ranges.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/byte_marks.hpp"

namespace engine {

namespace {
// Up to this many intervals testing each beats a search per value.
constexpr std::size_t kLinearIntervals = 8;
}  // namespace

std::vector<NumericRange> stored_bucket_ranges(std::span<const double> lower,
                                               std::span<const std::int64_t> counts,
                                               std::span<const std::optional<double>> upper) {
    if (counts.size() != lower.size() || upper.size() != lower.size())
        throw std::invalid_argument("lower bounds, counts and upper bounds must have one entry per bucket");
    // step is the smallest gap between neighbouring lower bounds in stored order: lower {0, 10,
    // 15} gives 5, so a bucket at 15 with no stored upper spans 15 to 20.
    double step = 0.0;
    if (lower.size() > 1) {
        step = lower[1] - lower[0];
        for (std::size_t i = 2; i < lower.size(); ++i) step = std::min(step, lower[i] - lower[i - 1]);
    }
    std::vector<NumericRange> ranges;
    ranges.reserve(lower.size());
    for (std::size_t i = 0; i < lower.size(); ++i)
        ranges.push_back({lower[i], upper[i].value_or(lower[i] + step), counts[i]});
    return ranges;
}

std::vector<NumericRange> merge_touching_ranges(std::vector<NumericRange> ranges, bool discard_empty) {
    // NaN is rejected before sorting because comparisons with NaN would break the sort's ordering.
    for (const auto& r : ranges)
        if (std::isnan(r.min) || std::isnan(r.max)) throw std::invalid_argument("a range bound is NaN");
    // The sort is stable, so ranges with equal min keep their input order.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const NumericRange& a, const NumericRange& b) { return a.min < b.min; });
    std::vector<NumericRange> merged;
    for (const auto& r : ranges) {
        // A range that starts exactly at the end of the last one also merges: [0, 10] with count 3
        // and [10, 20] with count 2 become [0, 20] with count 5.
        if (!merged.empty() && r.min <= merged.back().max) {
            NumericRange& last = merged.back();
            last.max = std::max(last.max, r.max);
            last.count += r.count;
        } else {
            merged.push_back(r);
        }
    }
    // Empty ranges are dropped only after merging, so a zero-count range still bridges the ranges
    // on either side of it.
    if (discard_empty)
        std::erase_if(merged, [](const NumericRange& r) { return r.count <= 0; });
    return merged;
}

std::pair<double, double> limits_with_buffer(double min, double max, double fraction) {
    if (std::isnan(min) || std::isnan(max)) throw std::invalid_argument("a range limit is NaN");
    if (min > max) throw std::invalid_argument("a range's min is greater than its max");
    const double width = max - min;
    if (!std::isfinite(width)) return {min, max};
    // For example, min 10, max 20 and fraction 0.05 give 9.5 and 20.5.
    return {min - fraction * width, max + fraction * width};
}

std::vector<std::pair<double, double>> buffered_ranges(std::vector<NumericRange> ranges, double fraction) {
    std::vector<std::pair<double, double>> out;
    for (const auto& r : merge_touching_ranges(std::move(ranges), true))
        out.push_back(limits_with_buffer(r.min, r.max, fraction));
    return out;
}

namespace {

// The intervals sorted and joined where they overlap, so each value lies in
// at most one; empty and NaN intervals dropped.
struct Joined {
    std::vector<double> lows, highs;
};

Joined joined(std::vector<std::pair<double, double>> intervals) {
    std::sort(intervals.begin(), intervals.end());
    Joined j;
    for (const auto& [lo, hi] : intervals) {
        // The negated test also drops reversed pairs and any pair with a NaN end.
        if (!(lo <= hi)) continue;  // empty or NaN: holds nothing
        if (!j.highs.empty() && lo <= j.highs.back()) {
            j.highs.back() = std::max(j.highs.back(), hi);
        } else {
            j.lows.push_back(lo);
            j.highs.push_back(hi);
        }
    }
    return j;
}

bool inside_any(double v, const Joined& j) {
    bool inside = false;  // NaN: in none
    // The bitwise & and |= avoid branches. Comparisons with NaN are false, so NaN stays outside
    // every interval.
    for (std::size_t k = 0; k < j.lows.size(); ++k) inside |= (v >= j.lows[k]) & (v <= j.highs[k]);
    return inside;
}

// Few intervals: every interval tested against every value, branch-free, in
// one pass that also settles the marks (marks[i] = !(marks[i] | inside)).
std::int64_t settle_by_testing_each(std::span<const double> values, const Joined& j,
                                    std::span<std::uint8_t> marks) {
    const std::size_t n = values.size();
    std::int64_t marked = 0;
    std::size_t i = 0;
#if defined(ENGINE_BYTE_MARKS_SSE2)
    namespace bm = byte_marks;
    for (; i + 4 <= n; i += 4) {
        const __m128d a = _mm_loadu_pd(values.data() + i), b = _mm_loadu_pd(values.data() + i + 2);
        __m128d in_a = _mm_setzero_pd(), in_b = _mm_setzero_pd();
        for (std::size_t k = 0; k < j.lows.size(); ++k) {
            const __m128d lo = _mm_set1_pd(j.lows[k]), hi = _mm_set1_pd(j.highs[k]);
            in_a = _mm_or_pd(in_a, _mm_and_pd(_mm_cmpge_pd(a, lo), _mm_cmple_pd(a, hi)));
            in_b = _mm_or_pd(in_b, _mm_and_pd(_mm_cmpge_pd(b, lo), _mm_cmple_pd(b, hi)));
        }
        const std::uint32_t inside = bm::spread(_mm_movemask_pd(in_a) | (_mm_movemask_pd(in_b) << 2));
        // Each mark byte is cut to its low bit, ORed with the inside bits and flipped by the XOR.
        // A byte ends 1 only when it entered 0 and its value is in no interval, as in the scalar
        // loop.
        const std::uint32_t word = ((bm::load(marks.data() + i) & 0x01010101u) | inside) ^ 0x01010101u;
        bm::store(marks.data() + i, word);
        marked += bm::count(word);
    }
#endif
    // This loop handles the values left over after the groups of four, or every value when SSE2 is
    // not used.
    for (; i < n; ++i) {
        marks[i] = static_cast<std::uint8_t>(!(marks[i] | inside_any(values[i], j)));
        marked += marks[i];
    }
    return marked;
}

// Many intervals: a branch-free search per value for the last interval
// starting at or below it, the only one that can hold it.
std::int64_t settle_by_search(std::span<const double> values, const Joined& j, std::span<std::uint8_t> marks) {
    std::int64_t marked = 0;
    const double* starts = j.lows.data();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        const double* base = starts;
        std::size_t len = j.lows.size();
        // Each step keeps the upper half when its first start is at or below v, ending on the last
        // start at or below v. With lows {0, 10, 20} and v = 15, k ends at 1. A v below every
        // start ends at 0, and the bounds test then fails.
        while (len > 1) {
            const std::size_t half = len / 2;
            base = base[half] <= v ? base + half : base;
            len -= half;
        }
        const std::size_t k = static_cast<std::size_t>(base - starts);
        // j.lows is never empty here, because this search runs only with more than
        // kLinearIntervals intervals.
        const bool inside = j.lows[k] <= v && v <= j.highs[k];  // NaN: neither
        marks[i] = static_cast<std::uint8_t>(!(marks[i] | inside));
        marked += marks[i];
    }
    return marked;
}

}  // namespace

std::int64_t mark_outside_intervals(std::span<const double> values,
                                    std::vector<std::pair<double, double>> intervals,
                                    std::span<std::uint8_t> out) {
    if (out.size() != values.size()) throw std::invalid_argument("marks and values differ in length");
    // With every mark zeroed, the settle step yields plain outside marks.
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    return settle_outside_marks(values, std::move(intervals), out);
}

std::int64_t settle_outside_marks(std::span<const double> values,
                                  std::vector<std::pair<double, double>> intervals,
                                  std::span<std::uint8_t> marks) {
    if (marks.size() != values.size()) throw std::invalid_argument("marks and values differ in length");
    const Joined j = joined(std::move(intervals));
    // With no intervals left after joining, testing each finds nothing inside, so every mark that
    // entered as 0 becomes 1.
    return j.lows.size() <= kLinearIntervals ? settle_by_testing_each(values, j, marks)
                                             : settle_by_search(values, j, marks);
}

}  // namespace engine
