#include "families/batch_drift/batch_drift.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using engine::batch_drift::bin_counts;
using engine::batch_drift::code_counts;
using engine::batch_drift::compare_counts;
using engine::batch_drift::holm_adjust;
using engine::batch_drift::numeric_profile;
using engine::batch_drift::Settings;
using engine::batch_drift::test_columns;
using Counts = std::vector<std::int64_t>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<double> repeated(std::initializer_list<std::pair<double, int>> runs) {
    std::vector<double> out;
    for (const auto& [value, times] : runs) out.insert(out.end(), times, value);
    return out;
}

TEST(NumericProfile, Cases) {
    std::vector<double> one_to_hundred;
    for (int i = 1; i <= 100; ++i) one_to_hundred.push_back(i);
    struct Case {
        const char* name;
        std::vector<double> values;
        std::size_t bins;
        std::vector<double> edges;
        Counts counts;
    };
    // The first bin holds the values below the training minimum, the last
    // those above the maximum.
    const double below_one = std::nextafter(1.0, -kInf);
    const double below_zero = std::nextafter(0.0, -kInf);
    const std::vector<Case> cases = {
        {"deciles of 1..100", one_to_hundred, 10, {below_one, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100},
         {0, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 0, 0}},
        {"ties merge bins, edges are the column's own values",
         repeated({{0, 70}, {1, 20}, {2, 10}}), 10, {below_zero, 0, 1, 2}, {0, 70, 20, 10, 0, 0}},
        {"missing values get their own cell", {1, kNaN, 2, 3, kNaN, 4}, 2, {below_one, 2, 4}, {0, 2, 2, 0, 2}},
        {"infinite values never become edges", {-kInf, 1, 2, kInf}, 4, {1, 2}, {2, 1, 1, 0}},
        {"a constant column: below, on and above its value", {5, 5, 5}, 10,
         {std::nextafter(5.0, -kInf), 5}, {0, 3, 0, 0}},
        {"an empty column", {}, 10, {}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto profile = numeric_profile(c.values, c.bins);
        EXPECT_EQ(c.edges, profile.edges);
        EXPECT_EQ(c.counts, profile.counts);
    }
    EXPECT_THROW(numeric_profile(one_to_hundred, 0), std::invalid_argument);
}

TEST(BinCounts, ValuesOnAnEdgeBelongToTheLowerBin) {
    EXPECT_EQ((Counts{2, 2, 1, 1}), bin_counts(std::vector<double>{-1, 0, 0.5, 1, 7, kNaN}, std::vector<double>{0, 1}));
    EXPECT_EQ((Counts{1, 1, 0}), bin_counts(std::vector<double>{-kInf, kInf}, std::vector<double>{0}));
    EXPECT_THROW(bin_counts(std::vector<double>{1}, std::vector<double>{1, 1}), std::invalid_argument);
    EXPECT_THROW(bin_counts(std::vector<double>{1}, std::vector<double>{2, 1}), std::invalid_argument);
}

TEST(CodeCounts, CategoriesThenOtherValuesThenMissing) {
    const Counts codes{0, 1, -1, 1, -1, 0};
    const std::vector<std::uint8_t> missing{0, 0, 0, 0, 1, 0};
    EXPECT_EQ((Counts{2, 2, 1, 1}), code_counts(codes, missing, 2));
    EXPECT_THROW(code_counts(codes, missing, 1), std::out_of_range);
    EXPECT_THROW(code_counts(codes, std::vector<std::uint8_t>{0}, 2), std::invalid_argument);
}

TEST(CompareCounts, Cases) {
    struct Case {
        const char* name;
        Counts reference, payload;
        double statistic;
        std::int64_t df;
        double p_value;
    };
    const std::vector<Case> cases = {
        // Totals 80 and 120 of 200: expected 40 and 60 in both rows.
        // The chi-square p-value 0.0038924 is below the exact cells' and is
        // doubled for the two tests (the cells are not ordered here).
        {"a 2 x 2 table", {50, 50}, {30, 70}, 2 * (100.0 / 40 + 100.0 / 60), 1, 2 * 0.0038924},
        {"the same shares", {100, 300}, {10, 30}, 0.0, 1, 1.0},
        {"empty cells are left out", {50, 0, 50}, {30, 0, 70}, 2 * (100.0 / 40 + 100.0 / 60), 1,
         2 * 0.0038924},
        {"a single cell cannot be tested", {10, 0}, {5, 0}, 0.0, 0, 1.0},
        {"no payload", {10, 10}, {0, 0}, 0.0, 0, 1.0},
        // Expected payload counts 0.18 and 0.27 are pooled into one cell of
        // 0.45, which joins the smallest other cell: (995 + 5, 100).
        {"small cells are pooled", {995, 1000, 2, 3}, {100, 100, 0, 0}, 0.0, 1, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = compare_counts(c.reference, c.payload, 5.0);
        EXPECT_NEAR(c.statistic, result.statistic, 1e-9);
        EXPECT_EQ(c.df, result.df);
        EXPECT_NEAR(c.p_value, result.p_value, 1e-6);
    }
    // Cell 1: 30 of its 80 records in the payload, binomial(80, 1/2): P(X <= 30)
    // = 0.0164963 (scipy's binom.cdf), two-sided and for two cells x 4.
    EXPECT_NEAR(4 * 0.0164963092, compare_counts(Counts{50, 50}, Counts{30, 70}, 5.0).cell_p_value, 1e-9);
    EXPECT_THROW(compare_counts(Counts{1, 2}, Counts{1}, 5.0), std::invalid_argument);
    EXPECT_THROW(compare_counts(Counts{1, 2}, Counts{1, 2}, 5.0, 3), std::invalid_argument);
    EXPECT_THROW(compare_counts(Counts{1, -2}, Counts{1, 1}, 5.0), std::invalid_argument);
}

// A few records of categories training never saw are a cell of their own.
TEST(CompareCounts, UnseenValuesAreNotHiddenInAnotherCell) {
    const auto result = compare_counts(Counts{1000, 545, 0}, Counts{180, 100, 20}, 5.0);
    EXPECT_EQ(2, result.df);
    EXPECT_LT(result.p_value, 1e-6);
    // Too few to expect one record under homogeneity, and still found.
    EXPECT_LT(compare_counts(Counts{12000, 8000, 0}, Counts{160, 100, 40}, 5.0).p_value, 1e-6);
}

TEST(CompareCounts, EffectsMeasureTheSizeOfAChangeNotTheSizeOfTheSample) {
    const auto same = compare_counts(Counts{5000, 5000}, Counts{500, 500}, 5.0);
    EXPECT_NEAR(0.0, same.psi, 1e-12);
    EXPECT_NEAR(0.0, same.tvd, 1e-12);
    // A category's share moved by 20 points, whatever its share was.
    for (const auto& [reference, payload] : {std::pair<Counts, Counts>{{72, 28}, {52, 48}},
                                             {{10, 80, 10}, {30, 60, 10}},
                                             {{720000, 280000}, {5200, 4800}}})
        EXPECT_NEAR(0.2, compare_counts(reference, payload, 5.0).tvd, 1e-12);
    // Shares 0.5/0.5 against 0.7/0.3: 0.2 ln(1.4) + 0.2 ln(5/3).
    const double expected = 0.2 * std::log(1.4) + 0.2 * std::log(5.0 / 3.0);
    EXPECT_NEAR(expected, compare_counts(Counts{50000, 50000}, Counts{70000, 30000}, 5.0).psi, 1e-4);
    EXPECT_NEAR(expected, compare_counts(Counts{500, 500}, Counts{700, 300}, 5.0).psi, 1e-2);
    // A cell the payload never reached still has a finite share.
    EXPECT_TRUE(std::isfinite(compare_counts(Counts{10, 10}, Counts{20, 0}, 5.0).psi));
}

// Two samples of 4 each over ordered cells {a, b}: the payload's four values
// in the upper cell, with mid-ranks 2.5 (cell a: 4 values) and 6.5 (cell b).
TEST(CompareCounts, RankSumOverOrderedCells) {
    const auto moved_up = compare_counts(Counts{4, 0, 0}, Counts{0, 4, 0}, 0.0, 2);
    // U's mean 4 * 9 / 2 = 18, payload rank sum 26, variance with ties
    // 16 / 12 * (9 - 2 * 60 / 56).
    EXPECT_NEAR(8.0 / std::sqrt(16.0 / 12.0 * (9.0 - 120.0 / 56.0)), moved_up.rank_z, 1e-12);
    EXPECT_LT(compare_counts(Counts{0, 4, 0}, Counts{4, 0, 0}, 0.0, 2).rank_z, 0.0);
    EXPECT_TRUE(std::isnan(compare_counts(Counts{4, 0}, Counts{0, 4}, 0.0).rank_z));
}

TEST(HolmAdjust, Cases) {
    struct Case {
        const char* name;
        std::vector<double> p, adjusted;
    };
    const std::vector<Case> cases = {
        {"step-down with monotonicity", {0.01, 0.04, 0.03}, {0.03, 0.06, 0.06}},
        {"capped at 1", {0.5, 0.9}, {1.0, 1.0}},
        {"NaN counts as 1", {kNaN, 0.01}, {1.0, 0.02}},
        {"nothing to adjust", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto adjusted = holm_adjust(c.p);
        ASSERT_EQ(c.adjusted.size(), adjusted.size());
        for (std::size_t i = 0; i < adjusted.size(); ++i) EXPECT_NEAR(c.adjusted[i], adjusted[i], 1e-12);
    }
}

TEST(TestColumns, LargeSamplesNeedAMaterialEffectToDrift) {
    using engine::batch_drift::MeanShift;
    // A one-point change of shares in a million rows is certain but small;
    // a fifth of the records moved is drift, and so is a mean moved by 0.3 sd.
    const auto verdicts = test_columns({{{500000, 500000}, {505000, 495000}},
                                        {{500000, 500000}, {700000, 300000}},
                                        {{500000, 500000}, {505000, 495000}, MeanShift{0.3, 0.001}},
                                        {{500000, 500000}, {505000, 495000}, MeanShift{-0.3, 0.001}},
                                        {{500000, 500000}, {505000, 495000}, MeanShift{0.05, 0.001}}},
                                       Settings{});
    ASSERT_EQ(5u, verdicts.size());
    EXPECT_TRUE(verdicts[0].significant);
    EXPECT_FALSE(verdicts[0].drift);
    EXPECT_TRUE(verdicts[1].drift);
    EXPECT_TRUE(verdicts[2].drift);
    EXPECT_TRUE(verdicts[3].drift);
    EXPECT_FALSE(verdicts[4].drift);
}

// In a small payload a small measured effect may hide a material one: the
// significant change is drift.
TEST(TestColumns, SmallSamplesDecideBySignificance) {
    using engine::batch_drift::MeanShift;
    const auto verdicts = test_columns({{{1000, 1000}, {126, 74}},
                                        {{1000, 1000}, {126, 74}, MeanShift{0.1, 0.07}},
                                        {{50, 50}, {56, 44}, MeanShift{1.0, 0.2}}},
                                       Settings{});
    EXPECT_TRUE(verdicts[0].significant);
    EXPECT_TRUE(verdicts[0].drift);  // TVD 0.13 measured, give or take 0.035
    EXPECT_TRUE(verdicts[1].drift);
    EXPECT_FALSE(verdicts[2].significant);  // no significance, no drift
    EXPECT_FALSE(verdicts[2].drift);
}

TEST(MeanShift, InTrainingStandardDeviations) {
    using engine::batch_drift::mean_shift;
    const auto shift = mean_shift(std::vector<double>{1, 2, kNaN, kInf}, 1.0, 1.0);
    EXPECT_DOUBLE_EQ(0.5, shift.shift);
    EXPECT_DOUBLE_EQ(std::sqrt(0.5), shift.standard_error);  // two finite payload values
    EXPECT_TRUE(std::isnan(mean_shift(std::vector<double>{1, 2}, 1.0, 0.0).shift));
    EXPECT_TRUE(std::isnan(mean_shift(std::vector<double>{kNaN}, 1.0, 1.0).shift));
    const auto profile = numeric_profile(std::vector<double>{1, 2, 3, kNaN, kInf}, 2);
    EXPECT_DOUBLE_EQ(2.0, profile.mean);
    EXPECT_DOUBLE_EQ(1.0, profile.std);
}

TEST(TestColumns, RefusesBadSettings) {
    const std::vector<engine::batch_drift::ColumnCounts> one{{{1, 1}, {1, 1}}};
    for (const Settings& s : {Settings{0.0, 0.1, 0.2, 2.0, 5.0}, Settings{1.0, 0.1, 0.2, 2.0, 5.0},
                              Settings{kNaN, 0.1, 0.2, 2.0, 5.0}, Settings{0.05, -0.1, 0.2, 2.0, 5.0},
                              Settings{0.05, 1.5, 0.2, 2.0, 5.0}, Settings{0.05, kNaN, 0.2, 2.0, 5.0},
                              Settings{0.05, 0.1, -1.0, 2.0, 5.0}, Settings{0.05, 0.1, kInf, 2.0, 5.0},
                              Settings{0.05, 0.1, 0.2, -1.0, 5.0}, Settings{0.05, 0.1, 0.2, 2.0, kNaN}})
        EXPECT_THROW(test_columns(one, s), std::invalid_argument);
    EXPECT_THROW(test_columns({{{1, 1}, {1}}}, Settings{}), std::invalid_argument);
}

// Samples drawn like the training data raise an alarm on any of five columns
// in at most about alpha of the payloads, skewed and sparse cells included.
TEST(TestColumns, CleanPayloadsKeepTheFamilyWiseRate) {
    const std::vector<std::vector<double>> shares = {
        {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1},
        {0.72, 0.2, 0.05, 0.02, 0.01},
        {0.5, 0.5},
        {0.3, 0.3, 0.2, 0.1, 0.05, 0.03, 0.01, 0.005, 0.005},
        {0.97, 0.01, 0.01, 0.01},
    };
    std::mt19937_64 rng(7);
    const auto draw = [&rng](const std::vector<double>& p, int n) {
        std::discrete_distribution<int> pick(p.begin(), p.end());
        Counts counts(p.size(), 0);
        for (int i = 0; i < n; ++i) ++counts[static_cast<std::size_t>(pick(rng))];
        return counts;
    };
    std::vector<Counts> reference;
    for (const auto& p : shares) reference.push_back(draw(p, 5000));
    const int payloads = 2000;
    int alarms = 0;
    for (int k = 0; k < payloads; ++k) {
        std::vector<engine::batch_drift::ColumnCounts> columns;
        for (std::size_t c = 0; c < shares.size(); ++c) columns.push_back({reference[c], draw(shares[c], 200)});
        bool any = false;
        for (const auto& v : test_columns(columns, Settings{})) any |= v.significant;
        alarms += any;
    }
    EXPECT_LE(alarms, payloads * 0.06);
}

}  // namespace
