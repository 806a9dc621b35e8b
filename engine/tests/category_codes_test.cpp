/*
 * Tests engine::codes_for_keys, which gives each value the position of the key it equals in the
 * key list, or -1. Table rows cover integer keys on both sides of the table span, at the ends of
 * int64 and with empty inputs, and double keys with signed zeros, NaN and infinities. A randomized
 * test checks integer results against std::find, and two tests expect std::invalid_argument for
 * repeated keys. Every call passes the values first and the keys second.
 */
#include "engine/category_codes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using Ints = std::vector<std::int64_t>;
using Doubles = std::vector<double>;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kTableSpan = std::int64_t{1} << 22;  // keys closer than this use a table
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One table row: expected[i] is the position in keys of values[i], or -1 where no key matches, so
// it is as long as values.
struct IntCase {
    const char* name;
    Ints keys;
    Ints values;
    Ints expected;
};

TEST(CodesForIntegerKeys, Cases) {
    // Codes follow the order of keys, not their sorted order: in the first row 10 is key 0, so
    // value 10 gets code 0 and value 3 gets code 1. The two kTableSpan rows put the key span just
    // below that constant and exactly at it, and the kMin/kMax rows use keys whose distance does
    // not fit in int64.
    const std::vector<IntCase> cases = {
        {"narrow keys", {10, 3, 7}, {3, 7, 10, 4, -1, 11, 3, 2}, {1, 2, 0, -1, -1, -1, 1, -1}},
        {"negative keys", {-5, 0, -2}, {-2, -5, 0, -1, -6, 1}, {2, 0, 1, -1, -1, -1}},
        {"one key", {42}, {41, 42, 43}, {-1, 0, -1}},
        {"span just below the table limit", {0, kTableSpan - 1}, {kTableSpan - 1, 0, 1, kTableSpan},
         {1, 0, -1, -1}},
        {"span at the table limit", {0, kTableSpan}, {kTableSpan, 0, 1, kTableSpan + 1},
         {1, 0, -1, -1}},
        {"wide keys", {kTableSpan * 8, -kTableSpan * 8, 1},
         {1, -kTableSpan * 8, kTableSpan * 8, 0, kTableSpan * 8 + 1},
         {2, 1, 0, -1, -1}},
        {"keys at both ends of int64", {kMax, 0, kMin},
         {kMin, kMax, 0, kMin + 1, kMax - 1, -1}, {2, 0, 1, -1, -1, -1}},
        {"keys at the top of int64", {kMax - 1, kMax},
         {kMax, kMax - 1, kMin, kMax - 2, 0}, {1, 0, -1, -1, -1}},
        {"keys at the bottom of int64", {kMin + 2, kMin},
         {kMin, kMin + 1, kMin + 2, kMax, 0}, {1, -1, 0, -1, -1}},
        {"no keys", {}, {0, kMin, kMax}, {-1, -1, -1}},
        {"no values", {1, 2}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, engine::codes_for_keys(std::span<const std::int64_t>(c.values),
                                                     std::span<const std::int64_t>(c.keys)));
    }
}

// Random distinct keys, narrow and wide, against a plain linear search.
TEST(CodesForIntegerKeys, AgreesWithLinearSearch) {
    std::mt19937_64 rng(20240611);
    // The spreads put the 40 keys in ranges narrower than kTableSpan, wider than it, and about as
    // wide as int64 allows; kMax / 2 keeps -spread..spread inside int64.
    for (std::int64_t spread : {std::int64_t{50}, kTableSpan / 2, kTableSpan * 3, kMax / 2}) {
        SCOPED_TRACE(spread);
        std::uniform_int_distribution<std::int64_t> draw(-spread, spread);
        Ints keys;
        // Draws repeat until the 40 keys are distinct, because codes_for_keys throws on repeats.
        while (keys.size() < 40) {
            const std::int64_t k = draw(rng);
            if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
        }
        Ints values;
        // Odd positions take a key, so at least 200 values match; even positions draw freely and
        // mostly miss when the spread is wide.
        for (int i = 0; i < 400; ++i)
            values.push_back(i % 2 ? keys[rng() % keys.size()] : draw(rng));
        const Ints codes = engine::codes_for_keys(std::span<const std::int64_t>(values),
                                                  std::span<const std::int64_t>(keys));
        ASSERT_EQ(values.size(), codes.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The keys are distinct, so the first match std::find returns is the only one.
            const auto at = std::find(keys.begin(), keys.end(), values[i]);
            EXPECT_EQ(at == keys.end() ? -1 : at - keys.begin(), codes[i]) << values[i];
        }
    }
}

TEST(CodesForIntegerKeys, RejectsDuplicateKeys) {
    // Repeats in a narrow range, in a wide one, at both ends of int64, and a list made of one
    // value twice.
    for (const Ints& keys : {Ints{1, 2, 1}, Ints{0, kTableSpan * 4, 0}, Ints{kMin, kMax, kMin},
                             Ints{kMax, kMax}}) {
        const Ints values = {1};
        EXPECT_THROW(engine::codes_for_keys(std::span<const std::int64_t>(values),
                                            std::span<const std::int64_t>(keys)),
                     std::invalid_argument);
    }
}

struct DoubleCase {
    const char* name;
    Doubles keys;
    Doubles values;
    Ints expected;
};

TEST(CodesForFloatKeys, Cases) {
    // Doubles match by ==, so -0.0 and 0.0 match each other, 2.4999999 does not match 2.5, and NaN
    // matches nothing, not even a NaN key. For the same reason two NaN keys are not a repeat.
    const std::vector<DoubleCase> cases = {
        {"plain keys", {2.5, -1.0, 1e300}, {-1.0, 2.5, 1e300, 2.4999999, 0.0}, {1, 0, 2, -1, -1}},
        {"zero matches negative zero", {0.0, 1.0}, {-0.0, 0.0, 1.0}, {0, 0, 1}},
        {"negative zero key matches zero", {1.0, -0.0}, {0.0, -0.0}, {1, 1}},
        {"NaN value matches nothing", {1.0, 2.0}, {kNaN, 1.0}, {-1, 0}},
        {"NaN key matches nothing", {kNaN, 1.0}, {kNaN, 1.0, 0.0}, {-1, 1, -1}},
        {"NaN keys are not duplicates", {kNaN, 3.0, kNaN}, {3.0, kNaN}, {1, -1}},
        {"infinite keys", {kInf, -kInf, 0.0}, {-kInf, kInf, 1e308, -0.0}, {1, 0, -1, 2}},
        {"no keys", {}, {0.0, kNaN}, {-1, -1}},
        {"no values", {1.0}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, engine::codes_for_keys(std::span<const double>(c.values),
                                                     std::span<const double>(c.keys)));
    }
}

TEST(CodesForFloatKeys, RejectsDuplicateKeys) {
    // Because 0.0 == -0.0, {0.0, -0.0} counts as a repeated key, as does a repeated infinity.
    for (const Doubles& keys : {Doubles{1.5, 2.0, 1.5}, Doubles{0.0, -0.0}, Doubles{kInf, kInf}}) {
        const Doubles values = {1.5};
        EXPECT_THROW(engine::codes_for_keys(std::span<const double>(values),
                                            std::span<const double>(keys)),
                     std::invalid_argument);
    }
}

}  // namespace
