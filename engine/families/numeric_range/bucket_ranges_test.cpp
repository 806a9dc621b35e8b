/*
 * Tests the bucket-range helpers: building ranges from stored bucket lower bounds and counts,
 * merging ranges that touch, widening limits by a share of their width, and marking values outside
 * a set of closed intervals. A randomised test checks `mark_outside_intervals` and
 * `settle_outside_marks` against a plain linear scan.
 */
#include "families/numeric_range/bucket_ranges.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>


namespace {

using engine::NumericRange;
using Bounds = std::vector<std::tuple<double, double, std::int64_t>>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Flattens ranges to (min, max, count) so that expectations ignore `observed_min` and
// `observed_max`, which default to NaN and would never compare equal.
Bounds bounds_of(const std::vector<NumericRange>& ranges) {
    Bounds out;
    for (const auto& r : ranges) out.emplace_back(r.min, r.max, r.count);
    return out;
}

TEST(StoredBucketRanges, OwnWidthsWhereStoredElseTheSmallestStep) {
    const std::vector<double> lower{0, 10, 30};
    const std::vector<std::int64_t> counts{1, 2, 3};
    // Without stored upper bounds, each bucket takes the smallest step between lower bounds: steps
    // 10 and 20 give width 10, so 30 ends at 40.
    EXPECT_EQ(bounds_of(engine::stored_bucket_ranges(lower, counts, std::vector<std::optional<double>>(3))),
              (Bounds{{0, 10, 1}, {10, 20, 2}, {30, 40, 3}}));
    // The stored bounds 10 and 55 are used as given; the middle bucket falls back to the step
    // width of 10.
    EXPECT_EQ(bounds_of(engine::stored_bucket_ranges(lower, counts, std::vector<std::optional<double>>{10, {}, 55})),
              (Bounds{{0, 10, 1}, {10, 20, 2}, {30, 55, 3}}));
    // A single bucket without a stored bound has width 0.
    EXPECT_EQ(bounds_of(engine::stored_bucket_ranges(std::vector<double>{5}, std::vector<std::int64_t>{4},
                                                     std::vector<std::optional<double>>(1))),
              (Bounds{{5, 5, 4}}));
    // Two stored bounds for three lower bounds is a length mismatch.
    EXPECT_THROW(engine::stored_bucket_ranges(lower, counts, std::vector<std::optional<double>>(2)),
                 std::invalid_argument);
}

TEST(MergeTouchingRanges, JoinsOverlappingAndTouchingInAscendingOrder) {
    // Keys 0, 10, 30 with width 10: 0-10 and 10-20 touch, 30-40 stands apart.
    const auto merged = engine::merge_touching_ranges({{30, 40, 1}, {0, 10, 2}, {10, 20, 3}}, true);
    // The input is unsorted; the output is ascending, and the counts of the joined pair add up to
    // 2 + 3 = 5.
    EXPECT_EQ(bounds_of(merged), (Bounds{{0, 20, 5}, {30, 40, 1}}));
}

TEST(MergeTouchingRanges, DiscardDropsOnlyEmptyRanges) {
    // The zero and negative counts are both dropped when discarding, and none of these ranges
    // touch.
    const std::vector<NumericRange> ranges{{0, 1, 0}, {5, 6, 1}, {8, 9, -1}};
    EXPECT_EQ(bounds_of(engine::merge_touching_ranges(ranges, true)), (Bounds{{5, 6, 1}}));
    // Without discarding, nothing merges, so all three ranges stay.
    EXPECT_EQ(engine::merge_touching_ranges(ranges, false).size(), 3u);
    EXPECT_TRUE(engine::merge_touching_ranges({}, true).empty());
    // A NaN bound is rejected rather than ordered.
    EXPECT_THROW(engine::merge_touching_ranges({{kNaN, 1, 1}}, true), std::invalid_argument);
}

TEST(LimitsWithBuffer, WidensByTheShareOfTheWidth) {
    // Width 100 times 0.05 gives 5 on each side.
    EXPECT_EQ(engine::limits_with_buffer(0, 100, 0.05), std::make_pair(-5.0, 105.0));
    // Zero width gives no widening.
    EXPECT_EQ(engine::limits_with_buffer(3, 3, 0.05), std::make_pair(3.0, 3.0));
    // An infinite end makes the width infinite, and the finite end is still left unwidened.
    EXPECT_EQ(engine::limits_with_buffer(-kInf, 4, 0.05), std::make_pair(-kInf, 4.0));
    EXPECT_EQ(engine::limits_with_buffer(-kInf, kInf, 0.05), std::make_pair(-kInf, kInf));
    // Inverted limits are rejected, and so is a NaN limit.
    EXPECT_THROW(engine::limits_with_buffer(2, 1, 0.05), std::invalid_argument);
    EXPECT_THROW(engine::limits_with_buffer(kNaN, 1, 0.05), std::invalid_argument);
}

TEST(MarkOutsideIntervals, InclusiveEndsAndNaNOutside) {
    const std::vector<double> values{-1, 0, 5, 10, 10.5, 20, 25, 30, kNaN, kInf};
    std::vector<std::uint8_t> out(values.size());
    // The intervals are unsorted and their ends are inclusive. Unlike `mark_outside_ranges`, NaN
    // and infinity count as outside here: -1, 10.5, NaN and inf give 4 marks.
    const auto marked = engine::mark_outside_intervals(values, {{20, 30}, {0, 10}}, out);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 1, 1}));
    EXPECT_EQ(marked, 4);
    // No interval: every value is outside.
    engine::mark_outside_intervals(values, {}, out);
    EXPECT_EQ(std::count(out.begin(), out.end(), 1), static_cast<long>(values.size()));
}

TEST(SettleOutsideMarks, ARowMarkedOnEntryEndsUnmarked) {
    const std::vector<double> values{5, 50, 50, kNaN};
    std::vector<std::uint8_t> marks{0, 0, 1, 0};
    // A row ends marked only when it entered unmarked and lies outside. The first 50 entered
    // marked and ends at 0, so 50 and NaN give 2.
    EXPECT_EQ(engine::settle_outside_marks(values, {{0, 10}}, marks), 2);
    EXPECT_EQ(marks, (std::vector<std::uint8_t>{0, 1, 0, 1}));
}

TEST(MarkOutsideIntervals, MarkingAndSettlingAgreeWithALinearScanOnRandomIntervals) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-100, 100);
    for (int round = 0; round < 50; ++round) {
        std::vector<std::pair<double, double>> intervals;
        for (int k = 0; k < 1 + round % 14; ++k) {  // both the pass per interval and the search
            const double a = u(rng), b = u(rng);
            intervals.emplace_back(std::min(a, b), std::max(a, b));
        }
        // Each round uses between 497 and 500 values.
        std::vector<double> values(497 + round % 4);  // lengths off a multiple of four too
        for (auto& v : values) v = u(rng);
        values[0] = intervals[0].first;  // exact ends are inside
        values[1] = intervals[0].second;
        values[2] = kNaN;
        std::vector<std::uint8_t> out(values.size()), entry(values.size());
        for (auto& m : entry) m = static_cast<std::uint8_t>(rng() % 2);
        std::vector<std::uint8_t> settled = entry;
        engine::mark_outside_intervals(values, intervals, out);
        engine::settle_outside_marks(values, intervals, settled);
        for (std::size_t i = 0; i < values.size(); ++i) {
            bool inside = false;
            for (const auto& [lo, hi] : intervals) inside |= values[i] >= lo && values[i] <= hi;
            ASSERT_EQ(out[i], !inside) << "value " << values[i];
            // Settling must match the rule "unmarked on entry and outside every interval".
            ASSERT_EQ(settled[i], !entry[i] && !inside) << "value " << values[i];
        }
    }
}

}  // namespace
