/*
 * Tests the categorical-numeric range family. Invalid gap rules are refused, and grouped ranges
 * equal each group's own learnt ranges and cover every training row. Rows of no group leave empty
 * groups, and bad lengths, codes and group counts throw. The check is exercised on inclusive
 * bounds, unsorted ranges, empty groups and infinities.
 */
#include "families/categorical_numeric_range/categorical_numeric_range.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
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

TEST(DenseRangesByGroup, RejectsInvalidGapRules) {
    const std::vector<double> values = {1, 2, 3};
    const std::vector<std::int64_t> codes = {0, 0, 1};
    for (const GapRule& rule : invalid_rules()) {
        SCOPED_TRACE(::testing::Message() << rule.span_fraction << ", " << rule.iqr_fraction);
        EXPECT_THROW(engine::dense_ranges_by_group(codes, values, 2, rule), std::invalid_argument);
    }
}

// Grouped ranges are the ranges of each group's own values, and no training
// row lies outside the ranges of its group.
TEST(DenseRangesByGroup, MatchesPerGroupRanges) {
    std::mt19937_64 rng(7);
    // Draws of -2 and -1 leave rows in no group, exercising the skip in both learning and
    // checking.
    std::uniform_int_distribution<std::int64_t> code(-2, 3);  // group 4 gets no rows
    std::normal_distribution<double> noise(0.0, 1.0);
    constexpr std::size_t kGroups = 5;
    std::vector<std::int64_t> codes;
    std::vector<double> values;
    for (int i = 0; i < 3000; ++i) {
        const std::int64_t c = code(rng);
        codes.push_back(c);
        // Clusters at multiples of 20, shifted per group, and some NaN.
        const double centre = 20.0 * static_cast<double>(rng() % 3) + 3.0 * static_cast<double>(c);
        // Every 50th row is NaN, which grouping drops and the check leaves unmarked.
        values.push_back(i % 50 == 0 ? kNaN : centre + noise(rng));
    }
    const GapRule rule{0.05, 0.1};
    const auto grouped = engine::dense_ranges_by_group(codes, values, kGroups, rule);
    ASSERT_EQ(kGroups, grouped.size());
    for (std::size_t g = 0; g < kGroups; ++g) {
        SCOPED_TRACE(g);
        std::vector<double> own;
        for (std::size_t i = 0; i < codes.size(); ++i)
            if (codes[i] == static_cast<std::int64_t>(g)) own.push_back(values[i]);
        // The reference is learn_ranges over the group's values in row order with NaN included, so
        // the grouped path must give the same ranges.
        EXPECT_EQ(engine::learn_ranges(own, rule), grouped[g]);
    }
    EXPECT_TRUE(grouped[4].empty());
    EXPECT_GE(grouped[0].size(), 3u);  // the three clusters are told apart

    const auto marks = engine::outside_group_ranges(codes, values, grouped);
    // Every training row lies within its group's ranges or is skipped, so no mark is set.
    EXPECT_EQ(std::vector<std::uint8_t>(codes.size(), 0), marks);
}

TEST(DenseRangesByGroup, RowsOfNoGroup) {
    const std::vector<std::int64_t> codes = {-1, -5, std::numeric_limits<std::int64_t>::min()};
    const std::vector<double> values = {1, 2, 3};
    // With only negative codes each group gets an empty range list, and zero groups give an empty
    // result.
    EXPECT_EQ(std::vector<Ranges>{}, engine::dense_ranges_by_group(codes, values, 0, {}));
    EXPECT_EQ(std::vector<Ranges>(2), engine::dense_ranges_by_group(codes, values, 2, {}));
}

struct GroupErrorCase {
    const char* name;
    std::vector<std::int64_t> codes;
    std::vector<double> values;
    std::size_t group_count;
};

TEST(DenseRangesByGroup, RejectsBadArguments) {
    const std::vector<GroupErrorCase> length_cases = {
        {"fewer codes", {0}, {1, 2}, 1},
        {"more codes", {0, 0, 0}, {1, 2}, 1},
        {"no values", {0}, {}, 1},
    };
    for (const auto& c : length_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(engine::dense_ranges_by_group(c.codes, c.values, c.group_count, {}),
                     std::invalid_argument);
    }
    // Codes are range-checked even on NaN rows, and with zero groups any code is too large.
    const std::vector<GroupErrorCase> code_cases = {
        {"code equal to the group count", {0, 2, 1}, {1, 2, 3}, 2},
        {"no groups", {0}, {1}, 0},
        {"largest code", {std::numeric_limits<std::int64_t>::max()}, {1}, 3},
        {"code of a NaN row", {0, 5}, {1, kNaN}, 2},
    };
    for (const auto& c : code_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(engine::dense_ranges_by_group(c.codes, c.values, c.group_count, {}),
                     std::out_of_range);
    }
    // A group count no vector can hold is refused before anything is allocated.
    for (std::size_t groups : {std::numeric_limits<std::size_t>::max(),
                               std::numeric_limits<std::size_t>::max() / 2}) {
        const std::vector<std::int64_t> codes = {0};
        const std::vector<double> values = {1};
        // The group count is compared with the vector's max_size before grouping, so both counts
        // throw length_error.
        EXPECT_THROW(engine::dense_ranges_by_group(codes, values, groups, {}), std::length_error);
    }
}

TEST(OutsideGroupRanges, Cases) {
    const std::vector<Ranges> ranges = {
        {{5, 6, 4}, {1, 2, 3}},  // not sorted
        {},                      // a group without ranges
        {{-kInf, 0, 2}},
    };
    struct Row {
        std::int64_t code;
        double value;
        std::uint8_t marked;
    };
    // Group 0 accepts only 1 to 2 and 5 to 6, ends included, so 3, 4.99 and the infinities are
    // marked. Group 1 has no range, so 100 is marked but its NaN is not. Group 2 reaches -inf, so
    // -inf and -0.0 pass and 1e-300 does not. Negative codes are never marked, even with an
    // infinite value.
    const std::vector<Row> rows = {
        {0, 1.0, 0},   {0, 2.0, 0},  {0, 1.5, 0},  {0, 5.0, 0},      {0, 6.0, 0},
        {0, 0.999, 1}, {0, 3.0, 1},  {0, 4.99, 1}, {0, 6.0001, 1},   {0, kInf, 1},
        {0, -kInf, 1}, {0, kNaN, 0}, {1, 100, 1},  {1, kNaN, 0},     {2, -kInf, 0},
        {2, -0.0, 0},  {2, 1e-300, 1}, {2, kInf, 1}, {-1, 100, 0},   {-9, kInf, 0},
    };
    std::vector<std::int64_t> codes;
    std::vector<double> values;
    std::vector<std::uint8_t> expected;
    for (const Row& r : rows) {
        codes.push_back(r.code);
        values.push_back(r.value);
        expected.push_back(r.marked);
    }
    const auto marks = engine::outside_group_ranges(codes, values, ranges);
    ASSERT_EQ(expected.size(), marks.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(expected[i], marks[i]) << "row " << i << ": group " << rows[i].code << ", value "
                                         << rows[i].value;

    // Empty input gives an empty result.
    EXPECT_TRUE(engine::outside_group_ranges({}, {}, ranges).empty());
}

TEST(OutsideGroupRanges, RejectsBadArguments) {
    const std::vector<Ranges> ranges = {{{0, 1, 1}}, {}};
    const std::vector<double> two = {0.5, 0.5};
    // One code against two values, like three against two, is a length mismatch.
    EXPECT_THROW(engine::outside_group_ranges(std::vector<std::int64_t>{0}, two, ranges),
                 std::invalid_argument);
    EXPECT_THROW(engine::outside_group_ranges(std::vector<std::int64_t>{0, 0, 0}, two, ranges),
                 std::invalid_argument);
    // A code beyond the list of groups is a caller's mistake, not "no group".
    for (std::int64_t code : {std::int64_t{2}, std::numeric_limits<std::int64_t>::max()}) {
        SCOPED_TRACE(code);
        const std::vector<std::int64_t> codes = {0, code};
        // Row 0 is valid, so the throw comes from the second row's code.
        EXPECT_THROW(engine::outside_group_ranges(codes, two, ranges), std::out_of_range);
    }
    const std::vector<std::int64_t> codes = {0, 0};
    // With no groups at all, even code 0 is beyond the list.
    EXPECT_THROW(engine::outside_group_ranges(codes, two, {}), std::out_of_range);
}

}  // namespace
