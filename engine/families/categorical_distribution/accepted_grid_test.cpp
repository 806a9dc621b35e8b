/*
 * Tests accepted grids: the step found for whole, even, decimal and negative values, the inputs
 * that yield no grid, which values a learnt grid accepts, and how unmarking clears only accepted
 * marked values while refusing bad lengths and steps.
 */
#include "families/categorical_distribution/accepted_grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

namespace cd = engine::categorical_distribution;
using Values = std::vector<double>;
using Marks = std::vector<std::uint8_t>;

// 30 copies of each value: enough evidence for the ranges.
Values repeated(const Values& distinct) {
    Values out;
    for (int copy = 0; copy < 30; ++copy) out.insert(out.end(), distinct.begin(), distinct.end());
    return out;
}

TEST(AcceptedGrid, FindsTheLargestDecimalStep) {
    struct Case {
        const char* name;
        Values values;
        double origin, step;
    };
    const std::vector<Case> cases = {
        {"whole numbers", {3, 4, 6, 9}, 3, 1},
        {"even numbers", {2, 4, 10, 8}, 2, 2},
        {"tenths", {1.6, 1.8, 2.0, 2.5, 3.1}, 1.6, 0.1},
        {"fifths", {1.0, 1.2, 1.4, 2.0}, 1.0, 0.2},
        {"negative values", {-3, -1, 1, 5}, -3, 2},
    };
    for (const auto& c : cases) {
        const auto grid = cd::accepted_grid(repeated(c.values));
        ASSERT_TRUE(grid) << c.name;
        EXPECT_EQ(grid->origin, c.origin) << c.name;
        EXPECT_NEAR(grid->step, c.step, 1e-12) << c.name;
    }
}

TEST(AcceptedGrid, NoGridWithoutTwoDistinctValuesOrADecimalStep) {
    EXPECT_FALSE(cd::accepted_grid(Values{}));
    EXPECT_FALSE(cd::accepted_grid(Values{5, 5, NAN, 5}));
    // Thirds never scale to integers within six decimals.
    EXPECT_FALSE(cd::accepted_grid(Values{1.0 / 3, 2.0 / 3, 1.0}));
    // Seven decimals would be needed here, one more than kGridDecimals allows.
    EXPECT_FALSE(cd::accepted_grid(Values{1e-7, 2e-7}));
}

TEST(AcceptedGrid, AcceptsGridValuesInsideTheLearntRanges) {
    // Whole numbers 0 to 10 but 5, and a separate piece 40 to 42.
    const auto grid = cd::accepted_grid(repeated({0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 40, 41, 42}));
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->ranges.size(), 2u);
    struct Case {
        double value;
        bool accepted;
    };
    // 5 was never seen but is on the grid inside 0 to 10. 11 and -1 are on the grid but beyond the
    // ranges, and 25 lies between the two pieces.
    for (const auto& c : std::vector<Case>{{5, true}, {5.5, false}, {25, false}, {11, false},
                                           {-1, false}, {NAN, false}, {INFINITY, false}})
        EXPECT_EQ(cd::accepts(*grid, c.value), c.accepted) << c.value;
}

TEST(AcceptedGrid, UnmarksAcceptedValuesOnly) {
    const auto grid = cd::accepted_grid(repeated({1.6, 1.8, 2.0, 2.4, 2.6, 2.8, 3.0, 3.2}));
    ASSERT_TRUE(grid);
    const Values payload{2.2, 2.25, 1.8, 9.0};
    Marks marks{1, 1, 0, 1};
    // Only 2.2 is cleared: 2.25 is off the 0.2 grid, 1.8 was never marked and 9.0 is on the grid
    // but beyond the ranges.
    EXPECT_EQ(cd::unmark_accepted(payload, *grid, marks), 1);
    EXPECT_EQ(marks, (Marks{0, 1, 0, 1}));
    Marks short_marks(1);
    EXPECT_THROW(cd::unmark_accepted(payload, *grid, short_marks), std::invalid_argument);
    cd::AcceptedGrid no_step = *grid;
    no_step.step = 0.0;
    // A zero step is refused before any value is looked at.
    EXPECT_THROW(cd::unmark_accepted(payload, no_step, marks), std::invalid_argument);
}

}  // namespace
