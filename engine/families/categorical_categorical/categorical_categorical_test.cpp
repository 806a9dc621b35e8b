/*
 * Checks joint counting, the rare-combination rule on small hand-made 2 x 2 tables and on a random
 * 30 x 30 table, and the marking of rows, including the exceptions each function raises.
 */
#include "families/categorical_categorical/categorical_categorical.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using Codes = std::vector<std::int64_t>;
using Marks = std::vector<std::uint8_t>;

// Rows (-1, 0) and (1, -1) are dropped, leaving (0,0), (0,1) and (1,1) twice, hence {1, 1, 0, 2}.
TEST(JointCounts, SkipsRowsWithAnUnknownSide) {
    const Codes a{0, 0, 1, 1, -1, 1};
    const Codes b{0, 1, 1, 1, 0, -1};
    EXPECT_EQ(engine::joint_counts(a, b, 2, 2), (Codes{1, 1, 0, 2}));
    EXPECT_THROW(engine::joint_counts(a, Codes{0}, 2, 2), std::invalid_argument);
    EXPECT_THROW(engine::joint_counts(Codes{2}, Codes{0}, 2, 2), std::out_of_range);
}

struct RareCase {
    const char* name;
    Codes joint;  // 2 x 2
    engine::RareRule rule;
    Marks expected;
};

TEST(RareCombinations, Cases) {
    // Margins 500/500 and 500/500 of 1000 rows: each cell expects 250 under
    // independence, 25 after the 0.1 scaling; all four cells are tested.
    const engine::RareRule any_share{0.1, 2.0, 0.05, 1.0};
    // Cases given only two fields keep family_alpha 0.05 and max_share 1e-3; an absent cell's
    // share 1 / 1001 stays within 1e-3, while min_expected 25 tests no cell because the scaled
    // expectation 25 does not exceed it.
    const std::vector<RareCase> cases = {
        {"an absent combination is rare", {500, 0, 0, 500}, {0.1, 2.0}, {0, 1, 1, 0}},
        {"a count equal to the expectation is not", {475, 25, 25, 475}, any_share, {0, 0, 0, 0}},
        {"one just below it is no evidence", {476, 24, 24, 476}, any_share, {0, 0, 0, 0}},
        // P(X <= 10) for a Poisson mean of 25 is 0.0011, below 0.05 / 4.
        {"one far below it is", {490, 10, 10, 490}, any_share, {0, 1, 1, 0}},
        {"unless the family level asks for more", {490, 10, 10, 490}, {0.1, 2.0, 0.001, 1.0}, {0, 0, 0, 0}},
        {"a combination that 11 of 1001 rows hold is common", {490, 10, 10, 490}, {0.1, 2.0}, {0, 0, 0, 0}},
        {"too little evidence", {500, 0, 0, 500}, {0.1, 25.0}, {0, 0, 0, 0}},
        {"independent columns", {250, 250, 250, 250}, {1.0, 2.0}, {0, 0, 0, 0}},
        {"no rows", {0, 0, 0, 0}, {0.1, 2.0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::rare_combinations(c.joint, 2, 2, c.rule), c.expected) << c.name;
}

TEST(RareCombinations, ChanceShortfallsOfManyCombinationsAreNoEvidence) {
    // 30 x 30 independent values, each combination expected 40 times: some
    // fall short of their expectation by chance, beyond what one cell tested
    // at 5 % allows; over 900 tested combinations none is strong evidence.
    const std::size_t n = 30;
    // The fixed seed makes the drawn table, and so the count of chance shortfalls, the same on
    // every run.
    std::mt19937 generator(7);
    std::poisson_distribution<std::int64_t> draw(40.0);
    Codes joint(n * n);
    for (auto& cell : joint) cell = draw(generator);
    const engine::RareRule rule{1.0, 2.0, 0.05, 1.0};
    const auto flags = engine::rare_combinations(joint, n, n, rule);
    EXPECT_EQ(std::count(flags.begin(), flags.end(), 1), 0);
    // One combination that never occurred stands out.
    joint[3] = 0;
    const auto with_absent = engine::rare_combinations(joint, n, n, rule);
    EXPECT_EQ(std::count(with_absent.begin(), with_absent.end(), 1), 1);
    EXPECT_EQ(with_absent[3], 1);
}

TEST(RareCombinations, RefusesBadInput) {
    EXPECT_THROW(engine::rare_combinations(Codes{1, 2, 3}, 2, 2, {}), std::invalid_argument);
    // Each call breaks one bound: proportion 0, infinite min_expected, family_alpha 0, then
    // max_share 1.5.
    EXPECT_THROW(engine::rare_combinations(Codes{1}, 1, 1, {0.0, 2.0}), std::invalid_argument);
    EXPECT_THROW(engine::rare_combinations(Codes{1}, 1, 1, {0.1, 1.0 / 0.0}), std::invalid_argument);
    EXPECT_THROW(engine::rare_combinations(Codes{1}, 1, 1, {0.1, 2.0, 0.0, 1e-3}), std::invalid_argument);
    EXPECT_THROW(engine::rare_combinations(Codes{1}, 1, 1, {0.1, 2.0, 0.05, 1.5}), std::invalid_argument);
}

TEST(MarkFlaggedPairs, MarksFlaggedCombinationsOfKnownCodes) {
    const Marks flags{0, 1, 1, 0};
    // Prefilled with 7 so the check shows every element was written, including rows skipped for a
    // negative code.
    Marks out(5, 7);
    EXPECT_EQ(engine::mark_flagged_pairs(Codes{0, 0, 1, -1, 1}, Codes{0, 1, 0, 1, -1}, 2, flags, out), 2);
    EXPECT_EQ(out, (Marks{0, 1, 1, 0, 0}));
    Marks none(2, 7);
    // count_b 0 with no flags is accepted when every code is negative.
    EXPECT_EQ(engine::mark_flagged_pairs(Codes{-1, -1}, Codes{-1, -1}, 0, Marks{}, none), 0);
    EXPECT_EQ(none, (Marks{0, 0}));
    // Three flags are not a multiple of count_b 2.
    EXPECT_THROW(engine::mark_flagged_pairs(Codes{0}, Codes{0}, 2, Marks{1, 0, 1}, out),
                 std::invalid_argument);
    Marks one(1);
    // Four flags with count_b 2 give count_a 2, so code 2 is out of range.
    EXPECT_THROW(engine::mark_flagged_pairs(Codes{2}, Codes{0}, 2, flags, one), std::out_of_range);
}

}  // namespace
