/*
 * Tests the categorical distribution helpers: counts that skip negative codes and refuse codes
 * past the count, marks for unmatched rows, the inclusive frequency bound and the strict
 * unique-value threshold.
 */
#include "families/categorical_distribution/categorical_distribution.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

using Codes = std::vector<std::int64_t>;
using Marks = std::vector<std::uint8_t>;
using Counts = std::vector<double>;

TEST(CountCodes, CountsKnownCodesOnly) {
    EXPECT_EQ(engine::count_codes(Codes{0, 2, -1, 2, 2, -5}, 3), (Codes{1, 0, 3}));
    EXPECT_EQ(engine::count_codes(Codes{}, 2), (Codes{0, 0}));
    EXPECT_THROW(engine::count_codes(Codes{0, 3}, 3), std::out_of_range);
}

TEST(MarkUncoded, MarksRowsThatMatchedNoKey) {
    Marks out(4);
    EXPECT_EQ(engine::mark_uncoded(Codes{0, -1, 3, -1}, out), 2);
    EXPECT_EQ(out, (Marks{0, 1, 0, 1}));
    Marks short_out(1);
    EXPECT_THROW(engine::mark_uncoded(Codes{0, 1}, short_out), std::invalid_argument);
}

TEST(FrequentCategories, CategoriesAtTheBoundCount) {
    namespace cd = engine::categorical_distribution;
    // 1,000 rows: the bound is 20 rows.
    EXPECT_EQ(cd::frequent_categories(Counts{500, 19, 20, 0, 461}, 1000),
              (std::vector<std::size_t>{0, 2, 4}));
    EXPECT_TRUE(cd::frequent_categories(Counts{}, 10).empty());
    // Zero rows set the bound at 0, so even a zero count is frequent.
    EXPECT_EQ(cd::frequent_categories(Counts{0, 1}, 0), (std::vector<std::size_t>{0, 1}));
    // A share of 0.06 of 100 rows sets the bound at 6: 5 falls short, 6 meets it.
    EXPECT_EQ(cd::frequent_categories(Counts{5, 6}, 100, 0.06), (std::vector<std::size_t>{1}));
}

TEST(TooManyCategories, AboveTheThresholdOnly) {
    namespace cd = engine::categorical_distribution;
    EXPECT_FALSE(cd::too_many_categories(80, 100, cd::kUniqueThreshold));
    EXPECT_TRUE(cd::too_many_categories(81, 100, cd::kUniqueThreshold));
    // Any nonzero distinct count exceeds zero rows times 0.8.
    EXPECT_TRUE(cd::too_many_categories(1, 0, cd::kUniqueThreshold));
}

}  // namespace
