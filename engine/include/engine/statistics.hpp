// One-pass summaries and order statistics of numeric samples.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace engine {

struct NumericSummary {
    std::int64_t count = 0;    // values that are not NaN
    std::int64_t missing = 0;  // NaN values
    std::int64_t zeros = 0;
    double min = 0.0;  // NaN when count is 0
    double max = 0.0;
    double mean = 0.0;
    double std = 0.0;  // sample standard deviation (n - 1), NaN below two values
};

// Infinite values count as values: the mean is +-inf when infinities of one
// sign are present, NaN when both signs are, and the std is then NaN.
NumericSummary summarize(std::span<const double> values);

// Quantiles with linear interpolation between order statistics, NaN ignored
// (the default of pandas' Series.quantile). Each q must lie in [0, 1]; with
// no value every quantile is NaN. Unlike numpy, an infinite order statistic is
// returned as it is, interpolating towards an infinite neighbour gives that
// infinity, and only interpolating between -inf and +inf gives NaN.
std::vector<double> quantiles(std::span<const double> values, std::span<const double> qs);

// The values that are not NaN, ascending (infinities kept).
std::vector<double> sorted_present(std::span<const double> values);

// quantiles of a sample that is already ascending and free of NaN, without a
// second sort.
std::vector<double> quantiles_of_sorted(std::span<const double> sorted, std::span<const double> qs);

// The number of distinct values as pandas' unique() counts them: every NaN
// is one and the same value, and -0.0 equals 0.0.
std::int64_t distinct_count(std::span<const double> values);
std::int64_t distinct_count(std::span<const std::int64_t> values);

// Everything a numeric column's statistics need, from one sort.
struct NumericProfile {
    NumericSummary summary;
    std::int64_t distinct = 0;  // as distinct_count
    std::vector<double> quantiles;
};

NumericProfile profile(std::span<const double> values, std::span<const double> qs);

}  // namespace engine
