#include "families/categorical_numeric_range/close_range_merge.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

using engine::NumericRange;
using Bounds = std::vector<std::tuple<double, double, std::int64_t>>;

Bounds bounds_of(const std::vector<NumericRange>& ranges) {
    Bounds out;
    for (const auto& r : ranges) out.emplace_back(r.min, r.max, r.count);
    return out;
}

TEST(MergeCloseRanges, ThresholdFromTheSpan) {
    // Span 20, threshold 2: 0-10 and 10-20 merge; 0-10 and 15-20 stay apart.
    EXPECT_EQ(bounds_of(engine::merge_close_ranges({{0, 10, 5}, {10, 20, 7}}, false, {})),
              (Bounds{{0, 20, 12}}));
    EXPECT_EQ(bounds_of(engine::merge_close_ranges({{15, 20, 5}, {0, 10, 7}}, false, {})),
              (Bounds{{0, 10, 7}, {15, 20, 5}}));
    // Integer columns round the threshold up: span 25 gives 3, so a gap of 3 merges.
    EXPECT_EQ(engine::merge_close_ranges({{0, 10, 5}, {13, 25, 5}}, true, {}).size(), 1u);
    EXPECT_EQ(engine::merge_close_ranges({{0, 10, 5}, {13, 25, 5}}, false, {}).size(), 2u);
}

TEST(MergeCloseRanges, DropsRangesOfTooFewRows) {
    // 1000 rows: a range of 5 is dropped (not more than 0.5 %), one of 6 kept.
    const auto merged = engine::merge_close_ranges({{0, 1, 989}, {50, 51, 5}, {100, 101, 6}}, false, {});
    EXPECT_EQ(bounds_of(merged), (Bounds{{0, 1, 989}, {100, 101, 6}}));
    EXPECT_TRUE(engine::merge_close_ranges({}, false, {}).empty());
}

}  // namespace
