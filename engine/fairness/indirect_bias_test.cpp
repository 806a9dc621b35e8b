#include "fairness/indirect_bias.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

using namespace engine::indirect_bias;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(RoundDecimal, AsPythonRounds) {
    struct Case { double value; int digits; double expected; };
    const std::vector<Case> cases = {
        {0.12345, 4, 0.1235},   // the double lies just above ...45
        {2.675, 2, 2.67},       // the double lies just below 2.675
        {0.125, 2, 0.12},       // an exact tie goes to the even digit
        {0.375, 2, 0.38},
        {42.857142857142854, 2, 42.86},
        {1.0 / 3.0, 4, 0.3333},
        {0.00004, 4, 0.0},
        {-0.00005, 4, -0.0001},
    };
    for (const Case& c : cases) EXPECT_EQ(round_decimal(c.value, c.digits), c.expected) << c.value;
    EXPECT_TRUE(std::isnan(round_decimal(std::nan(""), 2)));
    EXPECT_EQ(round_decimal(kInf, 2), kInf);
    EXPECT_EQ(decimal_units(0.15, 4), 1500);
    EXPECT_EQ(decimal_units(0.99995, 4), 10000);
    EXPECT_THROW(decimal_units(1e300, 4), std::invalid_argument);
}

TEST(AggregateCoefficients, SumsAbsoluteEntriesPerColumn) {
    EXPECT_EQ(aggregate_coefficients({{1.0, -2.0, 0.5}}), (std::vector<double>{1.0, 2.0, 0.5}));
    EXPECT_EQ(aggregate_coefficients({{1.0, -2.0}, {-3.0, 0.25}, {0.0, -1.0}}),
              (std::vector<double>{4.0, 3.25}));
    EXPECT_THROW(aggregate_coefficients({}), std::invalid_argument);
    EXPECT_THROW(aggregate_coefficients({{1.0}, {1.0, 2.0}}), std::invalid_argument);
}

struct SelectionCase {
    const char* name;
    std::vector<double> coefficients;
    CorrelationVerdict verdict;
    std::vector<CorrelatedFeature> features;
};

TEST(SelectCorrelatedFeatures, Cases) {
    const std::vector<SelectionCase> cases = {
        // Mean 0.2, std ~0.19685: all pass the cut-off, two reach 0.15.
        {"two stand out", {5, -3, 1, 0.5, -0.5}, CorrelationVerdict::found, {{0, 0.5}, {1, 0.3}}},
        // Coefficient signs and scale do not matter, only shares.
        {"scaled", {-50, 30, 10, 5, 5}, CorrelationVerdict::found, {{0, 0.5}, {1, 0.3}}},
        // Ten equal shares of 0.1: std 0, the cut-off is the mean itself, so none is above it.
        {"equal weights", std::vector<double>(10, 2.0), CorrelationVerdict::none_found, {}},
        // Weights .14 .14 .14 .14 .14 .1 .1 .1: the cut-off is mean - std ~ .0889; none reaches
        // .15; the top five sum to .70 >= .6, so the leading ones up to .14 * 5 >= .6 are taken.
        {"cumulative", {14, 14, 14, 14, 14, 10, 10, 10}, CorrelationVerdict::found,
         {{0, 0.14}, {1, 0.14}, {2, 0.14}, {3, 0.14}, {4, 0.14}}},
        // Shares .1429 and twelve of .0714: all pass the cut-off, the top five weigh .4285.
        {"none together", {2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, CorrelationVerdict::none_found, {}},
        {"all zero", {0.0, -0.0, 0.0}, CorrelationVerdict::no_weight, {}},
        {"no coefficient", {}, CorrelationVerdict::no_weight, {}},
        {"not finite", {1.0, std::nan("")}, CorrelationVerdict::no_weight, {}},
        {"one feature", {2.5}, CorrelationVerdict::too_few_features, {}},
        // Shares .9 and .1: the std (.5657) exceeds the mean, the cut-off m + s lies above both.
        {"two features", {9, 1}, CorrelationVerdict::none_found, {}},
    };
    for (const SelectionCase& c : cases) {
        const CorrelationSelection selection = select_correlated_features(c.coefficients, {});
        EXPECT_EQ(selection.verdict, c.verdict) << c.name;
        ASSERT_EQ(selection.features.size(), c.features.size()) << c.name;
        for (std::size_t i = 0; i < c.features.size(); ++i) {
            EXPECT_EQ(selection.features[i].position, c.features[i].position) << c.name;
            EXPECT_EQ(selection.features[i].weight, c.features[i].weight) << c.name;
        }
    }
}

TEST(SelectCorrelatedFeatures, TiesKeepFeatureOrderAndFiveAtMost) {
    // Seven shares of 0.1667 and noise: seven pass the cut-off, five are kept.
    std::vector<double> coefficients(7, 1.0);
    coefficients.insert(coefficients.end(), 10, 0.0);
    const CorrelationSelection selection = select_correlated_features(coefficients, {});
    ASSERT_EQ(selection.features.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(selection.features[i].position, i);
        EXPECT_EQ(selection.features[i].weight, 0.1429);
    }
}

TEST(LeadingValueShares, TopTenWithoutZeroShares) {
    // 15 values, counts 15 down to 1 but listed with a tie: the earlier value wins its place.
    std::vector<std::int64_t> counts;
    for (int i = 15; i >= 1; --i) counts.push_back(i);
    counts[10] = 6;  // ties with counts[9] = 6 (index 9)
    const std::vector<Share> shares = leading_value_shares(counts, 10);
    ASSERT_EQ(shares.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(shares[i].position, i);
    EXPECT_EQ(shares[0].weight, round_decimal(15.0 / 121.0, 4));

    // A value below 0.005 % of the group rounds to 0 and is dropped.
    const std::vector<Share> tiny = leading_value_shares(std::vector<std::int64_t>{30000, 1}, 10);
    ASSERT_EQ(tiny.size(), 1u);
    EXPECT_EQ(tiny[0].weight, 1.0);
    EXPECT_TRUE(leading_value_shares(std::vector<std::int64_t>{}, 10).empty());
    EXPECT_TRUE(leading_value_shares(std::vector<std::int64_t>{0, 0}, 10).empty());
}

TEST(BinShares, LargestCountFirstAndTinyBinsKept) {
    const std::vector<Share> shares = bin_shares(std::vector<std::int64_t>{1, 30000, 5, 5});
    ASSERT_EQ(shares.size(), 4u);
    EXPECT_EQ(shares[0].position, 1u);
    EXPECT_EQ(shares[1].position, 2u);
    EXPECT_EQ(shares[2].position, 3u);
    EXPECT_EQ(shares[3].position, 0u);
    EXPECT_EQ(shares[3].weight, 0.0);  // 1 of 30011 rounds to 0 but stays
    EXPECT_TRUE(bin_shares(std::vector<std::int64_t>{0, 0}).empty());
}

TEST(RangeBuckets, SplitsAndBucketsOfStoredRanges) {
    const RangeBuckets buckets = range_buckets(std::vector<double>{21, 10, 31}, std::vector<double>{30, 20, 40});
    EXPECT_EQ(buckets.splits, (std::vector<double>{-kInf, 10, 21, 31, 40, kInf}));
    EXPECT_EQ(buckets.bucket_of_range, (std::vector<std::size_t>{2, 1, 3}));

    // A last bin of a single value ends a tenth above it.
    const RangeBuckets single = range_buckets(std::vector<double>{10, 31}, std::vector<double>{20, 31});
    EXPECT_EQ(single.splits, (std::vector<double>{-kInf, 10, 31, 31.1, kInf}));

    // Equal minima share one bucket rather than making the splits invalid.
    const RangeBuckets shared = range_buckets(std::vector<double>{5, 5}, std::vector<double>{6, 7});
    EXPECT_EQ(shared.splits, (std::vector<double>{-kInf, 5, 7, kInf}));
    EXPECT_EQ(shared.bucket_of_range, (std::vector<std::size_t>{1, 1}));

    EXPECT_THROW(range_buckets(std::vector<double>{}, std::vector<double>{}), std::invalid_argument);
    EXPECT_THROW(range_buckets(std::vector<double>{1}, std::vector<double>{}), std::invalid_argument);
    EXPECT_THROW(range_buckets(std::vector<double>{kInf}, std::vector<double>{1}), std::invalid_argument);
}

TEST(RowPercent, RoundedShareOfTheGroup) {
    EXPECT_EQ(row_percent(3, 7), 42.86);
    EXPECT_EQ(row_percent(0, 7), 0.0);
    EXPECT_EQ(row_percent(3, 0), 0.0);
    EXPECT_EQ(row_percent(7, 7), 100.0);
}

}  // namespace
