#include "families/numeric_distribution/numeric_distribution.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace nd = engine::numeric_distribution;
using Values = std::vector<double>;
using Marks = std::vector<std::uint8_t>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(NumericDistributionUnfittable, OnlyInfinitiesAndNaN) {
    Marks out(6, 9);
    EXPECT_EQ(nd::mark_unfittable(Values{1, -1e300, 1e300, kInf, -kInf, kNaN}, out), 3);
    EXPECT_EQ(out, (Marks{0, 0, 0, 1, 1, 1}));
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

// A skewed positive column keeps its tail: it is fitted by a skewed family,
// the choice is recorded, and none of its own values lies outside the interval.
TEST(NumericDistributionLearn, SkewedColumnsKeepTheirTail) {
    std::mt19937_64 rng(5);
    std::lognormal_distribution<double> lognormal(1.0, 0.8);
    Values values{kInf, kNaN};
    for (int i = 0; i < 2000; ++i) values.push_back(lognormal(rng));
    const auto fit = nd::learn(values);
    ASSERT_TRUE(fit);
    EXPECT_TRUE(fit->name == "lognormal" || fit->name == "gamma") << fit->name;
    EXPECT_EQ(5u, fit->candidates.size() + fit->unfit.size());
    EXPECT_TRUE(fit->unfit.empty());  // every value is positive
    for (const auto& c : fit->candidates) EXPECT_LE(c.log_likelihood, fit->log_likelihood);
    for (double v : values)
        if (std::isfinite(v)) EXPECT_TRUE(v >= fit->lower && v <= fit->upper) << v;
    // With zeros, the positive families cannot describe the column.
    values.push_back(0.0);
    const auto with_zero = nd::learn(values);
    ASSERT_TRUE(with_zero);
    EXPECT_EQ((std::vector<std::string>{"lognormal", "gamma"}), with_zero->unfit);
}

// A uniform fit ends exactly on the training values; the buffer reaches beyond.
TEST(NumericDistributionLearn, UniformIntervalReachesBeyondTheValues) {
    Values values;
    for (int i = 0; i <= 50; ++i) values.push_back(i);
    const auto fit = nd::learn(values);
    ASSERT_TRUE(fit);
    EXPECT_LT(fit->lower, 0.0);
    EXPECT_GT(fit->upper, 50.0);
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
