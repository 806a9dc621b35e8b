#include "families/numeric_distribution/numeric_distribution.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

namespace nd = engine::numeric_distribution;
using Values = std::vector<double>;
using Marks = std::vector<std::uint8_t>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(NumericDistributionFences, ThreeInterquartileRangesBeyondTheQuartiles) {
    EXPECT_EQ(nd::fences({1.0, 4.0}), std::make_pair(-8.0, 13.0));
    Marks out(7, 9);
    // Both fence ends are kept; NaN is never marked.
    EXPECT_EQ(nd::mark_far_outliers(Values{1, -8, 13, 13.5, -50, 100, kNaN}, {1.0, 4.0}, out), 3);
    EXPECT_EQ(out, (Marks{0, 0, 0, 1, 1, 1, 0}));
}

TEST(NumericDistributionFit, IntervalCoversEveryFittedValue) {
    // An exponential sample from 0: the family's lower quantile lies above 0,
    // and the interval is widened down to the smallest value.
    std::mt19937_64 rng(3);
    std::exponential_distribution<double> exponential(0.5);
    Values values{0.0, kNaN};
    for (int i = 0; i < 3000; ++i) values.push_back(exponential(rng));
    const auto fit = nd::fit(values);
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->tail_probability, nd::kTailProbability);
    EXPECT_LE(fit->lower, 0.0);
    for (double v : values) {
        if (std::isnan(v)) continue;
        EXPECT_TRUE(v >= fit->lower && v <= fit->upper) << v;
    }
}

TEST(NumericDistributionFit, NothingWhenNoFamilyFits) {
    for (const Values& values : {Values{}, Values{1.0}, Values{2, 2, 2}, Values{1, kInf, 3},
                                 Values{kNaN, kNaN}})
        EXPECT_FALSE(nd::fit(values));
}

TEST(NumericDistributionLearn, FarOutValuesAreNotFitted) {
    Values values;
    for (int i = 0; i < 100; ++i) values.push_back(static_cast<double>(i % 10));
    values.push_back(1e6);
    // With the sample's own quartiles, and with quartiles given.
    for (const auto& fit : {nd::learn(values), nd::learn(values, nd::Quartiles{2.0, 7.0})}) {
        ASSERT_TRUE(fit);
        EXPECT_LT(fit->upper, 1e3);
    }
    // Without quartiles nothing is removed.
    const auto unfenced = nd::learn(values, std::nullopt);
    ASSERT_TRUE(unfenced);
    EXPECT_GE(unfenced->upper, 1e6);
}

TEST(NumericDistributionBounds, StoredIntervalFirstThenTheParameters) {
    nd::Description normal{"normal", {{"mean", 0.0}, {"std", 1.0}}, 0.05, std::nullopt};
    const auto [lower, upper] = nd::bounds(normal);
    EXPECT_NEAR(lower, -1.959964, 1e-6);
    EXPECT_NEAR(upper, 1.959964, 1e-6);
    normal.interval = std::make_pair(-3.0, 2.0);
    EXPECT_EQ(nd::bounds(normal), std::make_pair(-3.0, 2.0));
    // Without a stored tail probability the family's own applies.
    const nd::Description untailed{"normal", {{"mean", 0.0}, {"std", 1.0}}, std::nullopt,
                                   std::nullopt};
    EXPECT_EQ(nd::bounds(untailed),
              engine::central_interval("normal", untailed.parameters, nd::kTailProbability));
    EXPECT_THROW(nd::bounds({"no such family", {}, std::nullopt, std::nullopt}),
                 std::invalid_argument);
}

TEST(NumericDistributionCheck, BothEndsInside) {
    Marks out(6, 9);
    EXPECT_EQ(nd::check(Values{0, -1.96, 1.96, 1.97, -kInf, kNaN}, {-1.96, 1.96}, out), 2);
    EXPECT_EQ(out, (Marks{0, 0, 0, 1, 1, 0}));
}

}  // namespace
