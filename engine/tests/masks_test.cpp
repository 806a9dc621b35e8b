/*
 * Tests the mask helpers. mark_outside writes 1 for each value below lower or above upper, and 0
 * otherwise, into a caller-sized buffer, and it returns how many values it marked. merge_marks ORs
 * one mask into another and returns the count of marks, marked_positions lists the marked indices,
 * and mark_members marks the values found in a member list. A length mismatch is expected to throw
 * std::invalid_argument.
 */
#include "engine/masks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct MaskCase {
    const char* name;
    std::vector<double> values;
    double lower;
    double upper;
    std::vector<std::uint8_t> expected;
};

TEST(MarkOutside, Cases) {
    // Bounds are inclusive and every comparison with NaN is false. So NaN values and NaN bounds
    // mark nothing, and crossed bounds (lower 2, upper 1) mark every number, since any number is
    // below 2 or above 1. The last row's 11 values are two groups of four and a remainder of
    // three.
    const std::vector<MaskCase> cases = {
        {"ends are inside", {0.9, 1.0, 1.5, 2.0, 2.1}, 1.0, 2.0, {1, 0, 0, 0, 1}},
        {"NaN is never marked", {kNaN, 5.0, kNaN}, 1.0, 2.0, {0, 1, 0}},
        {"infinite values", {-kInf, kInf, 0.0}, -1.0, 1.0, {1, 1, 0}},
        {"infinite bounds", {-kInf, kInf, -1e308, 1e308, kNaN}, -kInf, kInf, {0, 0, 0, 0, 0}},
        {"half-open above", {-kInf, 3.0, kInf}, 0.0, kInf, {1, 0, 0}},
        {"a single point", {-0.0, 0.0, 1e-300}, 0.0, 0.0, {0, 0, 1}},
        {"crossed bounds mark every number", {0.0, 1.5, 3.0, kNaN}, 2.0, 1.0, {1, 1, 1, 0}},
        {"NaN bounds mark nothing", {0.0, 1.0}, kNaN, kNaN, {0, 0}},
        {"empty", {}, 0.0, 1.0, {}},
        {"four at a time, then the rest",
         {0.5, 1.0, kNaN, 2.5, -kInf, 1.5, 2.0, 3.0, kNaN, 0.0, 2.0},
         1.0, 2.0, {1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stale contents of the output must be overwritten, not kept.
        std::vector<std::uint8_t> out(c.values.size(), 7);
        const std::int64_t marked = engine::mark_outside(c.values, c.lower, c.upper, out);
        EXPECT_EQ(c.expected, out);
        std::int64_t expected_count = 0;
        // The returned count must equal the number of ones in the expected mask.
        for (auto m : c.expected) expected_count += m;
        EXPECT_EQ(expected_count, marked);
    }
}

TEST(MarkOutside, RejectsOutputOfAnotherLength) {
    const std::vector<double> values = {1.0, 2.0, 3.0};
    for (std::size_t size : {0, 2, 4}) {
        SCOPED_TRACE(size);
        // The 9s let the check after the throw detect any element written before the length check.
        std::vector<std::uint8_t> out(size, 9);
        EXPECT_THROW(engine::mark_outside(values, 0.0, 1.0, out), std::invalid_argument);
        EXPECT_EQ(std::vector<std::uint8_t>(size, 9), out);  // left untouched
    }
}

TEST(MergeMarks, MarksEitherAndCounts) {
    std::vector<std::uint8_t> into{0, 1, 0, 1};
    const std::vector<std::uint8_t> from{0, 0, 1, 1};
    // {0,1,0,1} OR {0,0,1,1} gives {0,1,1,1}, which has three marks.
    EXPECT_EQ(engine::merge_marks(into, from), 3);
    EXPECT_EQ(into, (std::vector<std::uint8_t>{0, 1, 1, 1}));
    std::vector<std::uint8_t> shorter{0};
    EXPECT_THROW(engine::merge_marks(shorter, from), std::invalid_argument);
}

// pandas' isin for integers, by a bitmap for close members and a hash table
// for scattered ones (hashes of text ids).
TEST(MarkedPositions, InOrder) {
    // Positions come in ascending order, one for each nonzero mark.
    EXPECT_EQ((std::vector<std::int64_t>{1, 3, 4}),
              engine::marked_positions(std::vector<std::uint8_t>{0, 1, 0, 1, 1}));
    EXPECT_TRUE(engine::marked_positions(std::vector<std::uint8_t>{}).empty());
}

TEST(MarkMembers, AgreesWithLinearSearch) {
    std::mt19937_64 rng(9);
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // Close members lie in [0, 1000) and close non-members in [-50, 1050), so misses fall on both
    // sides of the members' range. Scattered values use the full 64-bit range, kMin is put into
    // the members, and kMin and kMax are added to every value list.
    for (bool scattered : {false, true}) {
        for (std::size_t count : {0u, 1u, 3u, 50u, 700u}) {
            std::vector<std::int64_t> members, values;
            // Members are drawn with replacement and may hold repeats, which mark_members is
            // expected to accept.
            for (std::size_t i = 0; i < count; ++i)
                members.push_back(scattered ? static_cast<std::int64_t>(rng()) : static_cast<std::int64_t>(rng() % 1000));
            if (scattered && count > 2) members[2] = kMin;
            for (int i = 0; i < 3000; ++i) {
                const bool member = count > 0 && rng() % 3 == 0;
                values.push_back(member ? members[rng() % count]
                                        : scattered ? static_cast<std::int64_t>(rng())
                                                    : static_cast<std::int64_t>(rng() % 1100) - 50);
            }
            values.push_back(kMin);
            values.push_back(kMax);
            const auto marks = engine::mark_members(values, members);
            ASSERT_EQ(values.size(), marks.size());
            for (std::size_t i = 0; i < values.size(); ++i) {
                const bool expected = std::find(members.begin(), members.end(), values[i]) != members.end();
                EXPECT_EQ(expected, marks[i] == 1) << values[i];
            }
        }
    }
}

}  // namespace
