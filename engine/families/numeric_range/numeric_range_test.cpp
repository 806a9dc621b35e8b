#include "families/numeric_range/numeric_range.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "families/numeric_range/range_test_support.hpp"

namespace {

using engine::GapRule;
using engine::NumericRange;
using Ranges = std::vector<NumericRange>;

using range_test::invalid_rules;
using range_test::kInf;
using range_test::kNaN;

struct RangeCase {
    const char* name;
    std::vector<double> values;
    GapRule rule;
    Ranges expected;
};

TEST(DenseRanges, Cases) {
    const std::vector<RangeCase> cases = {
        // Span 12 -> 3.6; IQR 4.875 - 1.25 -> 0.3625. The gap of 2.5 is only
        // wider than the IQR bound, so it stays; 6.5 is wider than both.
        {"span fraction binds", {0, 1, 2, 3, 5.5, 12}, {0.3, 0.1}, {{0, 5.5, 5}, {12, 12, 1}}},
        // Span 30 -> 0.3; IQR 9 - 3 -> 6. The gap of 4 is only wider than the
        // span bound, so the thin tail up to 14 stays; 16 is wider than both.
        {"IQR fraction binds", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 30}, {0.01, 1.0},
         {{0, 14, 12}, {30, 30, 1}}},
        {"a gap equal to the bound does not split", {0, 1, 2, 4}, {0.25, 0.0},
         {{0, 2, 3}, {4, 4, 1}}},
        {"zero fractions split every distinct value", {3, 1, 2, 2}, {0.0, 0.0},
         {{1, 1, 1}, {2, 2, 2}, {3, 3, 1}}},
        {"default rule, unsorted, NaN ignored", {102, kNaN, 1, 101, 3, kNaN, 2, 100}, {},
         {{1, 3, 3}, {100, 102, 3}}},
        {"one value", {5}, {}, {{5, 5, 1}}},
        {"constant", {2, 2, kNaN, 2}, {}, {{2, 2, 3}}},
        {"empty", {}, {}, {}},
        {"only NaN", {kNaN, kNaN}, {}, {}},
        // An infinite value makes the span, and so the span bound, infinite:
        // no gap is wider, and the infinity joins its neighbours.
        {"infinity within an infinite span", {0, 1, 2, kInf}, {}, {{0, kInf, 4}}},
        {"negative infinities within an infinite span", {-kInf, 1, -kInf, 0}, {},
         {{-kInf, 1, 4}}},
        // A zero fraction sets no bound, even on an infinite width.
        {"infinity split off when the span does not count", {0, 1, 2, 3, kInf}, {0.0, 0.5},
         {{0, 3, 4}, {kInf, kInf, 1}}},
        {"repeated infinities stay together", {1, -kInf, 0, -kInf}, {0.0, 0.0},
         {{-kInf, -kInf, 2}, {0, 0, 1}, {1, 1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, engine::dense_ranges(c.values, c.rule));
    }
}

TEST(DenseRanges, RejectsInvalidGapRules) {
    const std::vector<double> values = {1, 2, 3};
    for (const GapRule& rule : invalid_rules()) {
        SCOPED_TRACE(::testing::Message() << rule.span_fraction << ", " << rule.iqr_fraction);
        EXPECT_THROW(engine::dense_ranges(values, rule), std::invalid_argument);
    }
}

TEST(MarkOutsideRanges, Cases) {
    const Ranges ranges = {{5, 6, 4}, {1, 2, 3}};  // not sorted
    const std::vector<double> values = {1.0, 2.0, 1.5, 5.0, 6.0, 0.999, 3.0, 6.0001, kInf, -kInf, kNaN};
    const std::vector<std::uint8_t> expected = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0};
    std::vector<std::uint8_t> out(values.size(), 7);
    EXPECT_EQ(engine::mark_outside_ranges(values, ranges, out), 5);
    EXPECT_EQ(expected, out);
    // Without ranges nothing is outside.
    EXPECT_EQ(engine::mark_outside_ranges(values, {}, out), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(values.size(), 0), out);
    std::vector<std::uint8_t> short_out(1);
    EXPECT_THROW(engine::mark_outside_ranges(values, ranges, short_out), std::invalid_argument);
}

}  // namespace
