// Batch drift: does a payload, taken as a whole, follow the distribution of
// the training data column by column? Per-record constraints cannot see a
// shift that stays inside the learnt ranges; these tests compare the two
// distributions instead.
//
// Learning keeps a compact profile of every column: the training counts in
// a few cells (numeric columns: bins between training quantiles; categorical
// columns: the most frequent categories and "the rest"), each followed by
// the count of missing values. Checking counts the payload in the same cells
// and runs, per column, tests of homogeneity: Pearson's chi-square over all
// cells, for changes spread over many cells; an exact binomial test of each
// single cell (the most extreme one, Bonferroni-corrected), for one cell
// that gained or lost many records, however few it held in training; and
// for a numeric column's ordered bins the rank-sum test, for values that
// moved up or down as a whole. The column's p-value is the smallest, times
// the number of tests; Holm's method adjusts them over the columns.
//
// The effect sizes are the total variation distance (TVD: the share of
// records that would have to change cell; a category's share moved by 20
// points is a TVD of 0.2), the population stability index (PSI, reported for
// its familiar scale), and for numeric columns the shift of the mean in
// training standard deviations (a scale of a column whose values mostly sit
// on one point moves few records between cells but moves the mean). A column
// drifts when its adjusted p-value is below the family's alpha AND the change
// may be material: an effect, widened by two standard errors of its
// measurement in the payload, reaches its threshold. At a million rows every
// p-value is tiny and the payload measures the effects precisely, so only a
// material change is drift; at two hundred rows a small measured effect
// cannot be told apart from a material one, and the test decides. (The
// training sample's own noise is the test's business: with few training rows
// even a huge payload is not significant without a real change.)
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace engine::batch_drift {

// A numeric column's cells: bin i holds the values v with
// edges[i - 1] < v <= edges[i] (the first bin is open below, the last above),
// then one cell for the missing (NaN) values.
struct NumericProfile {
    std::vector<double> edges;         // ascending, distinct, finite
    std::vector<std::int64_t> counts;  // edges.size() + 2 cells: bins, then missing
    double mean = 0.0;                 // of the finite values (NaN without any)
    double std = 0.0;                  // sample standard deviation of the finite values
};

// The bin edges are the training quantiles at 1/bins, 2/bins, ... (ties
// merged, so a column with few distinct values gets fewer bins), with one
// bin below the training minimum and one above the maximum, both empty in
// training.
// Throws std::invalid_argument when bins is 0.
NumericProfile numeric_profile(std::span<const double> values, std::size_t bins);

// The payload's counts in a profile's cells (edges.size() + 2 of them).
// Throws std::invalid_argument when the edges are not ascending.
std::vector<std::int64_t> bin_counts(std::span<const double> values, std::span<const double> edges);

// How far the payload's mean lies from the training mean, in training
// standard deviations, and how precisely the payload measures it,
// sqrt(1 / payload values). Both are NaN without a finite payload value or
// when std is not a positive number.
struct MeanShift {
    double shift = NAN;
    double standard_error = NAN;
};
MeanShift mean_shift(std::span<const double> values, double mean, double std);

// Counts of category codes in `categories` + 2 cells: one per code, then every
// other present value (code -1), then the missing values. A code of
// `categories` or more throws std::out_of_range; codes and missing must have
// the same length (std::invalid_argument).
std::vector<std::int64_t> code_counts(std::span<const std::int64_t> codes,
                                      std::span<const std::uint8_t> missing,
                                      std::size_t categories);

// One column's comparison of training and payload counts.
struct Comparison {
    double statistic = 0.0;   // Pearson's chi-square over the 2 x cells table
    std::int64_t df = 0;      // cells used after pooling, minus one
    double cell_p_value = 1.0;  // the most extreme single cell's exact p-value, times the cells
    double rank_z = NAN;      // rank-sum z over the ordered cells (payload higher: positive)
    double p_value = 1.0;     // min(1, tests x the smallest p-value of the tests);
                              // 1 when fewer than two cells hold values
    double tvd = 0.0;         // total variation distance of the shares, in [0, 1]
    double tvd_standard_error = 0.0;  // how precisely the payload measures the TVD: half
                                      // the sum of its cells' share errors
    double psi = 0.0;         // population stability index over all cells
};

// Cells whose expected payload count is below min_expected are pooled into
// one before the tests (when the pool expects less than one record it joins
// the smallest other cell), so that the chi-square approximation holds; the
// exact single-cell tests need no pooling. The effect sizes use every cell;
// for PSI the shares are smoothed by half a count so that an empty cell has
// a finite logarithm. The first
// `ordered_cells` cells are ordered (a numeric column's bins) and get the
// rank-sum test too when there are at least two. Counts must be aligned and
// not negative, and ordered_cells at most their number (std::invalid_argument).
Comparison compare_counts(std::span<const std::int64_t> reference,
                          std::span<const std::int64_t> payload, double min_expected,
                          std::size_t ordered_cells = 0);

// Holm's step-down adjustment: adjusted p-values that keep the chance of any
// false alarm among the tests at alpha. NaN is treated as 1.
std::vector<double> holm_adjust(std::span<const double> p_values);

struct Settings {
    double alpha = 0.025;        // family-wise false-alarm rate over the columns
    double min_tvd = 0.1;        // smallest effect called drift: a tenth of the records moved
    double min_mean_shift = 0.2; // or the mean moved by a fifth of a standard deviation
    double margin = 2.0;         // standard errors an effect is widened by before the comparison
    double min_expected = 5.0;   // pooling bound of compare_counts
};

// One column's input: aligned counts, how many of the first cells are
// ordered, and the mean shift of a numeric column (NaN for others).
struct ColumnCounts {
    std::vector<std::int64_t> reference;
    std::vector<std::int64_t> payload;
    MeanShift mean_shift;
    std::size_t ordered_cells = 0;
};

struct ColumnVerdict {
    Comparison comparison;
    MeanShift mean_shift;
    double p_adjusted = 1.0;
    bool significant = false;  // p_adjusted < alpha
    bool drift = false;        // significant, and tvd or |mean shift| (plus margin x its
                               // standard error) reaches min_tvd or min_mean_shift
};

// Compares every column and decides. Throws std::invalid_argument for
// settings out of range (alpha in (0, 1), min_tvd in [0, 1], min_mean_shift,
// margin and min_expected finite and at least 0) and for bad counts (compare_counts).
std::vector<ColumnVerdict> test_columns(const std::vector<ColumnCounts>& columns, const Settings& settings);

}  // namespace engine::batch_drift
