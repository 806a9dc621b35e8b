/*
 * Tests engine::summarize, quantiles, distinct_count and profile against hand-computed and numpy
 * values, including NaN, signed zeros, infinities and values near the largest double. Summary rows
 * list count, missing, zeros, min, max, mean and std in that order. std uses the n - 1 divisor, so
 * {1, 2, 3, 4} gives sqrt(5 / 3). profile is checked only for agreeing with the separate calls.
 */
#include "engine/statistics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();

// Equal as doubles, with NaN equal to NaN.
void expect_same(double expected, double actual, const char* what) {
    // EXPECT_DOUBLE_EQ allows a difference of a few units in the last place, so computed means and
    // spreads need not match bit for bit.
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << what << " = " << actual;
    else
        EXPECT_DOUBLE_EQ(expected, actual) << what;
}

struct SummaryCase {
    const char* name;
    std::vector<double> values;
    engine::NumericSummary expected;
};

TEST(Summarize, Cases) {
    // Both zeros count as zeros, since -0.0 == 0.0. In the large-offset row the deviations -6, -3,
    // 3, 6 give 90 / 3 = 30. The opposite huge values have squared deviations that overflow a
    // double, yet their std is exactly kMax. An infinity makes the mean an infinity of its sign
    // and the std NaN, and infinities of both signs make the mean NaN.
    const std::vector<SummaryCase> cases = {
        {"empty", {}, {0, 0, 0, kNaN, kNaN, kNaN, kNaN}},
        {"all NaN", {kNaN, kNaN, kNaN}, {0, 3, 0, kNaN, kNaN, kNaN, kNaN}},
        {"one value", {3.5}, {1, 0, 0, 3.5, 3.5, 3.5, kNaN}},
        {"one value among NaN", {kNaN, -2.0, kNaN}, {1, 2, 0, -2.0, -2.0, -2.0, kNaN}},
        {"NaN ignored", {kNaN, 4.0, 1.0, kNaN, 3.0, 2.0},
         {4, 2, 0, 1.0, 4.0, 2.5, std::sqrt(5.0 / 3.0)}},
        {"zeros of both signs", {0.0, -0.0, 3.0, kNaN}, {3, 1, 2, 0.0, 3.0, 1.0, std::sqrt(3.0)}},
        // Deviations are tiny next to the offset: a sum of squares would lose them.
        {"large offset", {1e9 + 4, 1e9 + 7, 1e9 + 13, 1e9 + 16},
         {4, 0, 0, 1e9 + 4, 1e9 + 16, 1e9 + 10, std::sqrt(30.0)}},
        {"near the largest double", {kMax, kMax, kMax}, {3, 0, 0, kMax, kMax, kMax, 0.0}},
        {"opposite huge values", {-kMax, kMax, 0.0}, {3, 0, 1, -kMax, kMax, 0.0, kMax}},
        {"huge spread", {1e200, -1e200}, {2, 0, 0, -1e200, 1e200, 0.0, std::sqrt(2.0) * 1e200}},
        {"positive infinity first", {kInf, 1.0, 2.0}, {3, 0, 0, 1.0, kInf, kInf, kNaN}},
        {"positive infinity last", {1.0, 2.0, kInf}, {3, 0, 0, 1.0, kInf, kInf, kNaN}},
        {"negative infinity first", {-kInf, 1.0}, {2, 0, 0, -kInf, 1.0, -kInf, kNaN}},
        {"infinities of both signs", {1.0, kInf, -kInf}, {3, 0, 0, -kInf, kInf, kNaN, kNaN}},
        {"one infinity", {kInf, kNaN}, {1, 1, 0, kInf, kInf, kInf, kNaN}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = engine::summarize(c.values);
        EXPECT_EQ(c.expected.count, s.count);
        EXPECT_EQ(c.expected.missing, s.missing);
        EXPECT_EQ(c.expected.zeros, s.zeros);
        expect_same(c.expected.min, s.min, "min");
        expect_same(c.expected.max, s.max, "max");
        expect_same(c.expected.mean, s.mean, "mean");
        expect_same(c.expected.std, s.std, "std");
    }
}

struct QuantileCase {
    const char* name;
    std::vector<double> values;
    std::vector<double> qs;
    std::vector<double> expected;
};

TEST(Quantiles, Cases) {
    // A quantile's position is q * (n - 1) in the sorted present values. For the first row's
    // eleven values, q = 0.25 gives 2.5, halfway between 0 and 1, so 0.5; q = 0.75 gives 7.5,
    // between 6.25 and 7, so 6.625.
    const std::vector<QuantileCase> cases = {
        // Expected values are numpy.quantile's (method "linear").
        {"integers and quarters",
         {3.5, -1.25, 7.0, 0.0, 2.0, 2.0, 10.5, -4.0, 6.25, 1.0, 8.75},
         {0, 0.1, 0.25, 0.33, 0.5, 0.6, 0.75, 0.9, 0.999, 1},
         {-4.0, -1.25, 0.5, 1.3000000000000003, 2.0, 3.5, 6.625, 8.75, 10.4825, 10.5}},
        {"fractions", {0.1, 0.7, 0.2, 0.9, 0.3, 1e-3, 123.456},
         {0.05, 0.15, 0.45, 0.55, 0.95, 0.3, 0.7},
         {0.030700000000000005, 0.0901, 0.27, 0.4200000000000001, 86.68919999999991, 0.18,
          0.7399999999999998}},
        {"NaN ignored", {kNaN, 4.0, kNaN, 1.0, 3.0, 2.0, kNaN}, {0.0, 0.5, 1.0, 0.25},
         {1.0, 2.5, 4.0, 1.75}},
        {"one value", {7.0, kNaN}, {0.0, 0.3, 1.0}, {7.0, 7.0, 7.0}},
        {"no value", {}, {0.0, 0.5}, {kNaN, kNaN}},
        {"only NaN", {kNaN, kNaN}, {0.5}, {kNaN}},
        {"no quantile asked", {1.0, 2.0}, {}, {}},
        {"ties", {2.0, 2.0, 2.0, 5.0}, {0.0, 0.5, 0.6}, {2.0, 2.0, 2.0}},
        // Infinite order statistics are returned as they are, and interpolating
        // towards an infinite neighbour gives that infinity, on both sides of the
        // midpoint between the two.
        {"infinities at the ends", {kInf, 1.0, 2.0, 3.0, -kInf},
         {0.0, 0.1, 0.2, 0.5, 0.8, 0.9, 1.0},
         {-kInf, -kInf, -kInf, 2.0, kInf, kInf, kInf}},
        {"finite next to infinity", {5.0, kInf}, {0.0, 0.3, 0.7, 1.0}, {5.0, kInf, kInf, kInf}},
        {"negative infinity next to finite", {-kInf, 5.0}, {0.0, 0.3, 0.7, 1.0},
         {-kInf, -kInf, -kInf, 5.0}},
        {"repeated infinity", {kInf, kInf, 1.0}, {0.75, 1.0}, {kInf, kInf}},
        // numpy overflows here (kMax - -kMax is infinite).
        {"neighbours near the largest double", {-kMax, kMax}, {0.25, 0.5, 0.75},
         {-kMax / 2, 0.0, kMax / 2}},
        // Between -inf and +inf there is no answer.
        {"both infinities", {-kInf, kInf}, {0.0, 0.5, 1.0}, {-kInf, kNaN, kInf}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // quantiles drops NaN and sorts before it interpolates, so the unsorted rows give the same
        // answers as sorted ones.
        const auto result = engine::quantiles(c.values, c.qs);
        ASSERT_EQ(c.expected.size(), result.size());
        for (std::size_t i = 0; i < result.size(); ++i) {
            SCOPED_TRACE("q = " + std::to_string(c.qs[i]));
            expect_same(c.expected[i], result[i], "quantile");
        }
    }
}

TEST(Quantiles, RejectsProbabilitiesOutsideUnitInterval) {
    const std::vector<double> values = {1.0, 2.0, 3.0};
    // Each bad q follows a valid 0.5, so the whole list must be checked, not just its first entry;
    // NaN fails because only q with 0 <= q <= 1 passes.
    for (double q : {-0.1, 1.0000001, kNaN, kInf, -kInf, -1e-300}) {
        SCOPED_TRACE(q);
        const std::vector<double> qs = {0.5, q};
        EXPECT_THROW(engine::quantiles(values, qs), std::invalid_argument);
        // Checked even when there is nothing to take quantiles of.
        EXPECT_THROW(engine::quantiles(std::vector<double>{}, qs), std::invalid_argument);
    }
}

}  // namespace

namespace {

struct DistinctCase {
    std::vector<double> values;
    std::int64_t distinct;
};

TEST(DistinctCount, CountsLikePandasUnique) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Doubles compare by ==, except that all NaN together count as one value.
    const DistinctCase cases[] = {
        {{}, 0},
        {{nan, nan}, 1},                 // every NaN is one value
        {{1.0, nan, 1.0, 2.0, nan}, 3},
        {{0.0, -0.0}, 1},                // -0.0 equals 0.0
        {{inf, -inf, inf, 5.0}, 3},
    };
    for (const auto& c : cases) EXPECT_EQ(engine::distinct_count(c.values), c.distinct);
    // Integers are counted exactly, also beyond the doubles' 53-bit precision.
    const std::vector<std::int64_t> large{(std::int64_t{1} << 60), (std::int64_t{1} << 60) + 1,
                                          (std::int64_t{1} << 60), -7};
    // 2^60 + 1 has no double of its own and rounds to 2^60, so counting these values as doubles
    // would give 2 instead of 3.
    EXPECT_EQ(engine::distinct_count(large), 3);
}

TEST(Profile, AgreesWithItsParts) {
    std::vector<double> values;
    // Every seventh value from i = 0 is NaN, 715 in all, and the rest cycle through the residues
    // of 101.
    for (int i = 0; i < 5000; ++i) values.push_back(i % 7 == 0 ? std::numeric_limits<double>::quiet_NaN() : (i * 37) % 101);
    const double qs[] = {0.0, 0.25, 0.5, 0.99};
    const auto p = engine::profile(values, qs);
    // The vectors compare exactly, which works here because no quantile is NaN.
    EXPECT_EQ(p.quantiles, engine::quantiles(values, qs));
    EXPECT_EQ(p.distinct, engine::distinct_count(values));
    const auto s = engine::summarize(values);
    EXPECT_EQ(p.summary.count, s.count);
    EXPECT_EQ(p.summary.missing, s.missing);
    EXPECT_DOUBLE_EQ(p.summary.std, s.std);
    const double bad[] = {1.5};
    // A q of 1.5 must throw, as it does in quantiles.
    EXPECT_THROW(engine::profile(values, bad), std::invalid_argument);
}

}  // namespace
