/*
 * Tests the counting and code-mapping helpers over int64 codes, where -1 marks a missing value.
 * count_codes and count_code_pairs return ascending lists of the codes or pairs that occur, each
 * with its count. The other helpers work in place on caller buffers, and the counting ones add to
 * what earlier calls left there.
 */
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
    // Codes 1, 2 and 4 never occur and -1 is missing, so only 0 (twice) and 3 (three times) are
    // listed.
    const std::vector<std::int64_t> codes{3, -1, 0, 3, 3, 0, -1};
    EXPECT_EQ(as_pairs(engine::count_codes(codes, 5)),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 2}, {3, 3}}));
}

TEST(CountCodes, DenseAndSortedPathsAgree) {
    std::mt19937_64 rng(7);
    std::vector<std::int64_t> codes(5000);
    for (auto& c : codes) c = static_cast<std::int64_t>(rng() % 40) - 5;  // some missing
    // std::map yields codes in ascending order, the order count_codes is expected to follow.
    std::map<std::int64_t, std::int64_t> expected;
    for (auto c : codes)
        if (c >= 0) ++expected[c];
    std::vector<std::pair<std::int64_t, std::int64_t>> want(expected.begin(), expected.end());
    EXPECT_EQ(as_pairs(engine::count_codes(codes, 35)), want);
    EXPECT_EQ(as_pairs(engine::count_codes(codes, std::int64_t{1} << 40)), want);  // sorted path
}

TEST(CountCodes, RefusesCodesBeyondTheBound) {
    const std::vector<std::int64_t> codes{0, 4};
    // Codes must lie below the bound: 4 with bound 4 throws, but missing codes pass even with
    // bound 0.
    EXPECT_THROW(engine::count_codes(codes, 4), std::invalid_argument);
    EXPECT_THROW(engine::count_codes(codes, 0), std::invalid_argument);
    EXPECT_TRUE(engine::count_codes(std::vector<std::int64_t>{-1, -1}, 0).empty());
}

TEST(CountCodePairs, PairsWithAMissingSideCountNowhere) {
    const std::vector<std::int64_t> a{0, 0, 1, -1, 1, 1};
    const std::vector<std::int64_t> b{2, 2, 0, 1, -1, 0};
    // Rows 3 and 4 each have a -1 side and count nowhere; rows 2 and 5 both give (1, 0), and rows
    // 0 and 1 give (0, 2).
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

TEST(PackedCodes, FieldsComeBackAsCodes) {
    // Fields (radix 3, multiplier 1) and (radix 5, multiplier 3); 0 is missing.
    const std::vector<std::int64_t> words{0 + 3 * 0, 2 + 3 * 4, 1 + 3 * 1};
    // The expectations follow code = (word / multiplier) % radix - 1. Word 14 gives 14 % 3 - 1 = 1
    // and 14 / 3 % 5 - 1 = 3, word 4 gives 0 and 0, and word 0 gives -1 in both fields.
    std::vector<std::int64_t> first(3), second(3);
    engine::unpack_field(words, 1, 3, first);
    engine::unpack_field(words, 3, 5, second);
    EXPECT_EQ(first, (std::vector<std::int64_t>{-1, 1, 0}));
    EXPECT_EQ(second, (std::vector<std::int64_t>{-1, 3, 0}));
    const std::vector<std::int64_t> negative{-4};
    std::vector<std::int64_t> one(1);
    EXPECT_THROW(engine::unpack_field(negative, 1, 3, one), std::invalid_argument);
    EXPECT_THROW(engine::unpack_field(words, 0, 3, first), std::invalid_argument);
    EXPECT_THROW(engine::unpack_field(words, 1, 3, one), std::invalid_argument);
}

TEST(PackedCodes, CodesMapThroughATable) {
    std::vector<std::int64_t> codes{0, -1, 2, 1};
    const std::vector<std::int64_t> mapping{-1, 1, 2};
    // Each code c >= 0 becomes mapping[c], so 0 maps to -1. A code of 3, past the three-entry
    // table, makes map_codes return false.
    EXPECT_TRUE(engine::map_codes(codes, mapping));
    EXPECT_EQ(codes, (std::vector<std::int64_t>{-1, -1, 2, 1}));
    std::vector<std::int64_t> beyond{1, 3};
    EXPECT_FALSE(engine::map_codes(beyond, mapping));
}

TEST(PackedCodes, CountsAddUpAcrossCalls) {
    const std::vector<std::int64_t> first{0, 1, -1, 1, 2}, second{1, 1, 0, -1, 0};
    std::vector<std::int64_t> counts(3, 0), joint(3 * 2, 0);
    engine::add_code_counts(first, counts);
    engine::add_code_counts(first, counts);
    // Counts are not reset between calls: first holds 0 once, 1 twice and 2 once, and two calls
    // double that.
    EXPECT_EQ(counts, (std::vector<std::int64_t>{2, 4, 2}));
    // joint is laid out as first * 2 + second, so pairs (0,1), (1,1) and (2,0) land at 1, 3 and 4;
    // pairs with a -1 are skipped.
    engine::add_code_pair_counts(first, second, 2, joint);
    EXPECT_EQ(joint, (std::vector<std::int64_t>{0, 1, 0, 1, 1, 0}));
    std::vector<std::int64_t> small(2, 0);
    EXPECT_THROW(engine::add_code_counts(first, small), std::invalid_argument);
    EXPECT_THROW(engine::add_code_pair_counts(first, second, 1, joint), std::invalid_argument);
    const std::vector<std::int64_t> shorter{0};
    EXPECT_THROW(engine::add_code_pair_counts(first, shorter, 2, joint), std::invalid_argument);
}

TEST(PackedCodes, FirstAppearancesOverSeveralCalls) {
    std::vector<unsigned char> seen(4, 0);
    std::vector<std::int64_t> order;
    engine::note_first_appearances(std::vector<std::int64_t>{2, -1, 2, 0}, seen, order);
    engine::note_first_appearances(std::vector<std::int64_t>{0, 3, 2}, seen, order);
    // seen persists across calls, so the second call adds only 3, because 0 and 2 were already
    // recorded.
    EXPECT_EQ(order, (std::vector<std::int64_t>{2, 0, 3}));
    EXPECT_THROW(engine::note_first_appearances(std::vector<std::int64_t>{4}, seen, order), std::invalid_argument);
}

}  // namespace
