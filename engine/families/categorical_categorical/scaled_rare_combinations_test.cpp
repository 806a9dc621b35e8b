#include "families/categorical_categorical/scaled_rare_combinations.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using Counts = std::vector<std::int64_t>;
using Flags = std::vector<std::uint8_t>;

engine::ScaledRareRule rule_for(std::int64_t rows) {
    return {0.1, engine::kRareLowerCount, engine::kRareUpperShare * static_cast<double>(rows)};
}

TEST(ScaledRareCombinations, CandidatesLieStrictlyBetweenTheBounds) {
    // 1000 rows, upper bound 20. E(s, t) = trunc(c_s * c_t / 1000 * 0.1).
    // Source 500 with targets 60, 400, 41: E = 3, 20, 2.
    const Counts sources{500}, targets{60, 400, 41};
    const Flags flags =
        engine::scaled_rare_combinations(sources, targets, Counts{0, 0, 0}, 1000, rule_for(1000));
    EXPECT_EQ(flags, (Flags{1, 0, 0}));  // E = 3 never seen is rare; E = 20 and E = 2 are not candidates
}

TEST(ScaledRareCombinations, ActualCountAgainstTheExpectation) {
    // E = trunc(500 * 80 / 1000 * 0.1) = 4.
    const Counts sources{500}, targets{80, 80};
    EXPECT_EQ(engine::scaled_rare_combinations(sources, targets, Counts{4, 3}, 1000, rule_for(1000)),
              (Flags{0, 1}));  // equal to E is not rare, E - 1 is
}

TEST(ScaledRareCombinations, RefusesBadShapes) {
    const Counts one{1};
    EXPECT_THROW(engine::scaled_rare_combinations(one, one, Counts{}, 10, rule_for(10)), std::invalid_argument);
    EXPECT_THROW(engine::scaled_rare_combinations(one, one, Counts{1}, 0, rule_for(10)), std::invalid_argument);
}

}  // namespace
