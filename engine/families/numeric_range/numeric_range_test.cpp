#include "families/numeric_range/numeric_range.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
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

namespace {

using engine::EvidenceRule;

// The buffer shrinks as the evidence grows: S x (exp(ln(1 / ((c + 1) x 1e-4)) / k) - 1),
// with S the summed excess of the k = sqrt(c) outermost values over the next one.
TEST(EndBuffers, ShrinkWithTheNumberOfValues) {
    // Five evenly spaced values: k = 2, summed excess 3 at both ends.
    const auto five = engine::end_buffers(std::vector<double>{0, 1, 2, 3, 4}, 1e-4);
    EXPECT_DOUBLE_EQ(3 * std::expm1(std::log(1.0 / (6 * 1e-4)) / 2), five.first);
    EXPECT_DOUBLE_EQ(five.first, five.second);
    std::vector<double> many;
    for (int i = 0; i < 5000; ++i) many.push_back(i / 1250.0);  // the same span, more evidence
    const auto dense = engine::end_buffers(many, 1e-4);
    EXPECT_LT(dense.second, five.second / 100);
    // No buffer once 1 / (c + 1) is below the exceedance, nor without a tail to show.
    EXPECT_EQ(std::make_pair(0.0, 0.0), engine::end_buffers(many, 1e-3));
    EXPECT_EQ(std::make_pair(0.0, 0.0), engine::end_buffers(std::vector<double>{7}, 1e-4));
    EXPECT_EQ(std::make_pair(0.0, 0.0), engine::end_buffers(std::vector<double>{7, 7, 7}, 1e-4));
    EXPECT_EQ(0.0, engine::end_buffers(std::vector<double>{0, 1, range_test::kInf}, 1e-4).second);
}

TEST(LearnRanges, Cases) {
    std::vector<double> bulk;
    for (int i = 0; i < 100; ++i) bulk.push_back(i);
    // A single extreme beyond a wide gap joins the bulk instead of becoming
    // a range of its own (a new value between them would be flagged).
    auto with_extreme = bulk;
    with_extreme.push_back(1000);
    const auto joined = engine::learn_ranges(with_extreme);
    ASSERT_EQ(1u, joined.size());
    EXPECT_EQ(101, joined[0].count);
    EXPECT_EQ(0.0, joined[0].observed_min);
    EXPECT_EQ(1000.0, joined[0].observed_max);
    EXPECT_LT(joined[0].min, 0.0);
    EXPECT_GT(joined[0].max, 1000.0);
    // Two well-filled clusters stay apart, each buffered.
    auto two = bulk;
    for (int i = 0; i < 100; ++i) two.push_back(10000 + i);
    const auto apart = engine::learn_ranges(two);
    ASSERT_EQ(2u, apart.size());
    EXPECT_LT(apart[0].min, 0.0);
    EXPECT_GT(apart[0].max, 99.0);
    EXPECT_LT(apart[1].min, 10000.0);
    EXPECT_EQ(100, apart[1].count);
    // Buffers that make ranges overlap merge them: clusters 201 apart, each
    // buffered by 5.5 x ln(1 / (101 x 1e-20)), about 228.
    std::vector<double> near = bulk;
    for (int i = 0; i < 100; ++i) near.push_back(300 + i);
    ASSERT_EQ(2u, engine::learn_ranges(near).size());
    const auto merged = engine::learn_ranges(near, {}, EvidenceRule{20, 1e-20});
    ASSERT_EQ(1u, merged.size());
    EXPECT_EQ(200, merged[0].count);
    EXPECT_EQ(399.0, merged[0].observed_max);
    EXPECT_TRUE(engine::learn_ranges(std::vector<double>{}).empty());
}

// No training value lies outside the ranges learnt from it.
TEST(LearnRanges, NeverFlagTheirOwnValues) {
    std::mt19937_64 rng(11);
    std::lognormal_distribution<double> skewed(0.0, 1.5);
    for (int n : {5, 30, 300, 3000}) {
        std::vector<double> values;
        for (int i = 0; i < n; ++i) values.push_back(skewed(rng));
        std::vector<std::uint8_t> out(values.size());
        EXPECT_EQ(0, engine::mark_outside_ranges(values, engine::learn_ranges(values), out)) << n;
    }
}

}  // namespace
