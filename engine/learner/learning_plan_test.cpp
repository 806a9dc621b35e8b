/*
 * Checks the learning plan against expected results. categorical_pairs is compared with a
 * brute-force pair search on fixed and random id lists. Overrides is probed for first-match and
 * order-free lookup. single_column_steps is checked for the steps each column type, skip flag and
 * sparse flag yields.
 */
#include "learner/learning_plan.hpp"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

namespace {

namespace lp = engine::learning_plan;
using Ids = std::vector<lp::ColumnId>;
using Positions = std::vector<std::pair<std::size_t, std::size_t>>;

// The pair list as the learner first wrote it: each new pair compared with all earlier ones.
Positions pairs_by_comparison(const Ids& ids) {
    Positions pairs;
    // Tells whether a pair with ids (ids[x], ids[y]) in that orientation is already listed. The
    // loop below tries both orientations, so a pair is kept only the first time it is met, at a
    // cost quadratic in the pairs found.
    auto contains = [&](std::size_t x, std::size_t y) {
        for (const auto& [a, b] : pairs)
            if (ids[a] == ids[x] && ids[b] == ids[y]) return true;
        return false;
    };
    for (std::size_t x = 0; x < ids.size(); ++x)
        for (std::size_t y = 0; y < ids.size(); ++y)
            if (ids[x] != ids[y] && !contains(y, x) && !contains(x, y)) pairs.emplace_back(x, y);
    return pairs;
}

TEST(CategoricalPairs, AgreesWithPairwiseComparison) {
    // Covers empty and single-id lists, a lone repeat, unsorted ids and interleaved repeats. {5,
    // 2, 5, 7, 2, 9} has four distinct ids, so it gives six pairs.
    const std::vector<Ids> cases = {{}, {4}, {1, 2}, {1, 1}, {3, 1, 2}, {5, 2, 5, 7, 2, 9}};
    for (const Ids& ids : cases) EXPECT_EQ(pairs_by_comparison(ids), lp::categorical_pairs(ids));
    // The fixed seed keeps the random cases the same on every run. 40 ids drawn from 30 values
    // must contain repeats.
    std::mt19937_64 rng(1);
    for (int round = 0; round < 20; ++round) {
        Ids ids(40);
        for (auto& id : ids) id = static_cast<lp::ColumnId>(rng() % 30);
        EXPECT_EQ(pairs_by_comparison(ids), lp::categorical_pairs(ids));
    }
    // 200 copies of one id give no pair, while 200 distinct ids give 200 * 199 / 2 = 19900.
    EXPECT_EQ(lp::categorical_pairs(Ids(200, 0)).size(), 0u);
    Ids many(200);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<lp::ColumnId>(i);
    EXPECT_EQ(lp::categorical_pairs(many).size(), 200u * 199u / 2u);
}

TEST(Overrides, FirstMatchDecidesInAnyOrder) {
    const lp::Decision no_distribution{false, true}, no_range{true, false}, neither{false, false};
    lp::Overrides decide;
    decide.add({{0}}, no_distribution);
    decide.add({{2, 1}}, no_range);
    // {0} keeps no_distribution from the first add, while {3} takes neither.
    decide.add({{0}, {3}}, neither);  // 0 is decided already
    decide.add({{5, -1}, {-1}}, neither);  // names that are no column match nothing
    decide.add({{6, 6}, {7, 8, 9}}, neither);
    struct Case {
        std::vector<lp::ColumnId> columns;
        lp::Decision expected;
    };
    // {6} alone misses the {6, 6} key, and {9, 7, 8} matches {7, 8, 9} once sorted. {1}, {0, 1}
    // and the empty list find no key, so they get the all-true default.
    const std::vector<Case> cases = {
        {{0}, no_distribution}, {{3}, neither}, {{4}, {}},      {{5}, {}},
        {{1}, {}},              {{1, 2}, no_range}, {{2, 1}, no_range}, {{0, 1}, {}},
        {{6, 6}, neither},      {{6}, {}},      {{9, 7, 8}, neither}, {{}, {}},
    };
    for (const Case& c : cases) {
        const lp::Decision d = decide.decide(c.columns);
        EXPECT_EQ(c.expected.distribution, d.distribution) << ::testing::PrintToString(c.columns);
        EXPECT_EQ(c.expected.range, d.range) << ::testing::PrintToString(c.columns);
    }
    EXPECT_TRUE(lp::Overrides().decide(0).distribution);
    EXPECT_FALSE(decide.decide(2, 1).range);
}

TEST(SingleColumnSteps, ByTypeInColumnOrder) {
    using T = lp::ColumnType;
    using C = lp::Constraint;
    // Column 2 is skipped, column 3 is continuous and sparse, and column 5 is continuous and
    // skipped, so only columns 0, 1 and 4 yield steps. The override on column 1 turns off only its
    // range step.
    const std::vector<lp::Column> columns = {
        {T::categorical, false, false}, {T::numeric_continuous, false, false},
        {T::categorical, true, false},  {T::numeric_continuous, false, true},
        {T::numeric_discrete, false, true},  // sparse does not matter for discrete columns
        {T::numeric_continuous, true, false},
    };
    lp::Overrides overrides;
    overrides.add({{1}}, {true, false});
    const auto steps = lp::single_column_steps(columns, overrides);
    const std::vector<std::tuple<lp::ColumnId, C, bool>> expected = {
        {0, C::categorical_distribution, true},
        {1, C::numeric_distribution, true},
        {1, C::numeric_range, false},
        {4, C::categorical_distribution, true},
    };
    ASSERT_EQ(expected.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(expected[i], std::make_tuple(steps[i].column, steps[i].constraint, steps[i].learn));
}

}  // namespace
