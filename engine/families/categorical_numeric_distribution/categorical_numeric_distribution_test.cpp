/*
 * Tests grouping of values by code and the categorical-numeric distribution family. It checks that
 * group_values keeps row order and drops NaN and ungrouped rows, and that each group is fitted on
 * its own values with every training row inside its interval. It also covers a far-out value and
 * how the interval check treats bounds, NaN values and rows of no group.
 */
#include "families/categorical_numeric_distribution/categorical_numeric_distribution.hpp"
#include "engine/grouping.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Codes = std::vector<std::int64_t>;
using Values = std::vector<double>;
using Marks = std::vector<std::uint8_t>;

TEST(GroupValues, KeepsRowOrderAndDropsNaNAndUngroupedRows) {
    const auto groups = engine::group_values(Codes{1, 0, -1, 1, 0}, Values{1, 2, 3, kNaN, 5}, 3);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0], (Values{2, 5}));
    EXPECT_EQ(groups[1], (Values{1}));
    EXPECT_TRUE(groups[2].empty());
    // A length mismatch throws invalid_argument; a code equal to the group count throws
    // out_of_range.
    EXPECT_THROW(engine::group_values(Codes{0}, Values{}, 1), std::invalid_argument);
    EXPECT_THROW(engine::group_values(Codes{1}, Values{1}, 1), std::out_of_range);
}

TEST(BestDistributionsByGroup, FitsEachGroupAndCoversItsSample) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> low(10.0, 1.0), high(100.0, 5.0);
    Codes codes;
    Values values;
    for (int i = 0; i < 2000; ++i) {
        codes.push_back(i % 2);
        values.push_back(i % 2 ? high(rng) : low(rng));
    }
    // Group 2 gets a single value and group 3 none, so neither gets a fit.
    codes.push_back(2);  // one value: no fit for group 2
    values.push_back(1.0);
    const auto fits = engine::best_distributions_by_group(codes, values, 4);
    ASSERT_EQ(fits.size(), 4u);
    ASSERT_TRUE(fits[0] && fits[1]);
    EXPECT_FALSE(fits[2]);
    EXPECT_FALSE(fits[3]);
    EXPECT_LT(fits[0]->upper, 20.0);
    EXPECT_GT(fits[1]->lower, 60.0);
    // i + 1 stops before the final group-2 row, which has no fit to dereference.
    for (std::size_t i = 0; i + 1 < codes.size(); ++i) {
        const auto& fit = *fits[static_cast<std::size_t>(codes[i])];
        EXPECT_TRUE(values[i] >= fit.lower && values[i] <= fit.upper) << values[i];
    }
}

// A category's own far-out value is part of its training data: the
// interval covers it rather than flagging it.
TEST(BestDistributionsByGroup, FarOutValuesAreCovered) {
    Codes codes(101, 0);
    Values values;
    for (int i = 0; i < 100; ++i) values.push_back(static_cast<double>(i % 10));
    values.push_back(1e6);
    const auto fits = engine::best_distributions_by_group(codes, values, 1);
    ASSERT_TRUE(fits[0]);
    EXPECT_GE(fits[0]->upper, 1e6);
    EXPECT_LE(fits[0]->lower, 0.0);
}

TEST(MarkOutsideGroupIntervals, Cases) {
    const Values lower{0.0, kNaN}, upper{10.0, kNaN};
    Marks out(6, 7);
    const auto marked = engine::mark_outside_group_intervals(
        Codes{0, 0, 0, 1, -1, 0}, Values{-1.0, 0.0, 10.5, 99.0, 99.0, kNaN}, lower, upper, out);
    // Marked are -1 below 0 and 10.5 above 10. Bounds are inclusive so 0.0 passes, group 1 has NaN
    // bounds, code -1 is no group and the NaN value is skipped.
    EXPECT_EQ(marked, 2);
    EXPECT_EQ(out, (Marks{1, 0, 1, 0, 0, 0}));
    // One code against six outputs is a length mismatch, found before the code is looked at.
    EXPECT_THROW(engine::mark_outside_group_intervals(Codes{2}, Values{1.0}, lower, upper, out),
                 std::invalid_argument);
    Marks one(1);
    // With matching lengths, code 2 is beyond the two groups.
    EXPECT_THROW(engine::mark_outside_group_intervals(Codes{2}, Values{1.0}, lower, upper, one),
                 std::out_of_range);
}

}  // namespace
