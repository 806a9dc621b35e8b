/*
 * Checks engine::sort_ascending on doubles and int64 against std::sort. The inputs cover sizes
 * around 2048, constant and reversed samples, and values at the limits of each type.
 */
#include "engine/sorting.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

// Samples around both sides of the radix threshold, with every kind of double.
TEST(SortAscending, AgreesWithComparisonSorting) {
    std::mt19937_64 rng(17);
    std::normal_distribution<double> normal(0.0, 1e3);
    // Every seventh value comes from this list, which mixes signed zeros, infinities, subnormals
    // and -max; no NaN is used.
    const double specials[] = {0.0, -0.0, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::denorm_min(),
                               -std::numeric_limits<double>::max(), 1e-310, -1e-310};
    for (std::size_t n : {0u, 1u, 2u, 100u, 2047u, 2048u, 2049u, 100000u}) {
        std::vector<double> values(n);
        // Positions with i % 3 == 0 are scaled by 1e-5 before rounding, which turns most of them
        // into zero and adds many ties.
        for (std::size_t i = 0; i < n; ++i)
            values[i] = i % 7 == 0 ? specials[i % 8] : std::round(normal(rng) * (i % 3 ? 1 : 1e-5));
        auto expected = values;
        std::sort(expected.begin(), expected.end());
        engine::sort_ascending(values);
        ASSERT_EQ(values.size(), expected.size());
        // EXPECT_EQ treats 0.0 and -0.0 as equal, so the order of signed zeros is not checked.
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(values[i], expected[i]) << "n=" << n << " i=" << i;
    }
}

TEST(SortAscending, ConstantAndAlreadySortedSamples) {
    std::vector<double> constant(5000, 3.25);
    engine::sort_ascending(constant);
    EXPECT_TRUE(std::all_of(constant.begin(), constant.end(), [](double v) { return v == 3.25; }));
    // The input runs in reverse, from 5000 down to 1.
    std::vector<double> descending(5000);
    for (std::size_t i = 0; i < descending.size(); ++i) descending[i] = 5000.0 - static_cast<double>(i);
    engine::sort_ascending(descending);
    EXPECT_TRUE(std::is_sorted(descending.begin(), descending.end()));
}

TEST(SortAscending, Integers) {
    std::mt19937_64 rng(3);
    for (std::size_t n : {0u, 5u, 3000u, 50000u}) {
        // Every eleventh value is kMin, kMin + 1 or kMin + 2, so the smallest integers occur among
        // the random ones.
        std::vector<std::int64_t> values(n);
        for (std::size_t i = 0; i < n; ++i)
            values[i] = i % 11 == 0 ? std::numeric_limits<std::int64_t>::min() + static_cast<std::int64_t>(i % 3)
                                    : static_cast<std::int64_t>(rng());
        auto expected = values;
        std::sort(expected.begin(), expected.end());
        engine::sort_ascending(values);
        EXPECT_EQ(values, expected) << "n=" << n;
    }
}

}  // namespace
