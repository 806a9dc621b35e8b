#include "engine/one_pass_counts.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<std::int64_t, std::int64_t>> as_pairs(const std::vector<engine::CodeCount>& counts) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& c : counts) out.emplace_back(c.code, c.count);
    return out;
}

TEST(CountCodes, AscendingWithoutMissingOrAbsentCodes) {
    const std::vector<std::int64_t> codes{3, -1, 0, 3, 3, 0, -1};
    EXPECT_EQ(as_pairs(engine::count_codes(codes, 5)),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 2}, {3, 3}}));
}

TEST(CountCodes, DenseAndSortedPathsAgree) {
    std::mt19937_64 rng(7);
    std::vector<std::int64_t> codes(5000);
    for (auto& c : codes) c = static_cast<std::int64_t>(rng() % 40) - 5;  // some missing
    std::map<std::int64_t, std::int64_t> expected;
    for (auto c : codes)
        if (c >= 0) ++expected[c];
    std::vector<std::pair<std::int64_t, std::int64_t>> want(expected.begin(), expected.end());
    EXPECT_EQ(as_pairs(engine::count_codes(codes, 35)), want);
    EXPECT_EQ(as_pairs(engine::count_codes(codes, std::int64_t{1} << 40)), want);  // sorted path
}

TEST(CountCodes, RefusesCodesBeyondTheBound) {
    const std::vector<std::int64_t> codes{0, 4};
    EXPECT_THROW(engine::count_codes(codes, 4), std::invalid_argument);
    EXPECT_THROW(engine::count_codes(codes, 0), std::invalid_argument);
    EXPECT_TRUE(engine::count_codes(std::vector<std::int64_t>{-1, -1}, 0).empty());
}

TEST(CountCodePairs, PairsWithAMissingSideCountNowhere) {
    const std::vector<std::int64_t> a{0, 0, 1, -1, 1, 1};
    const std::vector<std::int64_t> b{2, 2, 0, 1, -1, 0};
    const auto counts = engine::count_code_pairs(a, 2, b, 3);
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ((std::vector<std::int64_t>{counts[0].first, counts[0].second, counts[0].count}),
              (std::vector<std::int64_t>{0, 2, 2}));
    EXPECT_EQ((std::vector<std::int64_t>{counts[1].first, counts[1].second, counts[1].count}),
              (std::vector<std::int64_t>{1, 0, 2}));
}

TEST(CountCodePairs, RefusesColumnsOfDifferentLength) {
    EXPECT_THROW(engine::count_code_pairs(std::vector<std::int64_t>{0}, 1, std::vector<std::int64_t>{}, 1),
                 std::invalid_argument);
}

}  // namespace
