// Indirect bias: which features stand out as proxies of a protected attribute
// (from a model's coefficients), the shares of a group's values and bins, and
// the buckets that count a group's rows per stored value range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace engine::indirect_bias {

// Python's round(value, digits): the decimal with `digits` places nearest to
// the exact binary value (ties to even), returned as the nearest double.
// Non-finite values are returned unchanged.
double round_decimal(double value, int digits);

// The same decimal as a whole number of 10^-digits units; |value| * 10^digits
// must stay below 2^62, else std::invalid_argument.
std::int64_t decimal_units(double value, int digits);

// Per column, the sum of the absolute entries over all rows (one row per class
// of a multinomial model). Rows of unequal length or no row: std::invalid_argument.
std::vector<double> aggregate_coefficients(const std::vector<std::vector<double>>& rows);

struct CorrelationThresholds {
    double single = 0.15;     // a feature counts on its own from this weight on
    double cumulative = 0.6;  // else the leading features together, up to this weight
    std::size_t top = 5;      // at most this many features are ever returned
};

enum class CorrelationVerdict {
    found,             // `features` holds the correlated features
    none_found,        // no feature, alone or together with others, is weighty enough
    no_weight,         // every coefficient is zero (or one is not finite): no weights exist
    too_few_features,  // below two features no weight can stand out from the others
};

struct CorrelatedFeature {
    std::size_t position;  // index into the coefficients
    double weight;         // relative weight, rounded to 4 decimals
};

struct CorrelationSelection {
    CorrelationVerdict verdict;
    std::vector<CorrelatedFeature> features;  // highest weight first; ties keep position order
};

// Relative weights are |coefficient| / sum of |coefficients|, rounded to 4
// decimals. A weight is a candidate when it lies strictly above the cut-off:
// mean - std when the mean exceeds the sample standard deviation, else
// mean + std. Of the `top` heaviest candidates, those of at least `single`
// are correlated; when none is, and the `top` together weigh at least
// `cumulative`, the heaviest ones up to the one with which their running sum
// reaches `cumulative`. The statistics are exact: weights are whole numbers
// of ten-thousandths, so equal weights never stand out through rounding.
CorrelationSelection select_correlated_features(std::span<const double> coefficients,
                                                const CorrelationThresholds& thresholds);

struct Share {
    std::size_t position;  // index into the counts
    double weight;         // count / total, rounded to 4 decimals
};

// The shares of a group's values, from their row counts in collected order:
// the `limit` largest rounded shares (stable: an earlier value wins a tie),
// without those that round to 0. Empty when the counts add up to 0.
std::vector<Share> leading_value_shares(std::span<const std::int64_t> counts, std::size_t limit);

// The shares of a group's quantile bins: every bin holding rows, the largest
// count first (stable), its share rounded after the test for rows, so a bin
// of a few rows in a large group stays with weight 0. Empty when no row.
std::vector<Share> bin_shares(std::span<const std::int64_t> counts);

// Buckets that count rows per stored range [minimum, maximum]: the splits are
// -inf, the distinct minima in ascending order, the end of the last bin, +inf.
// The end is the largest maximum, or the largest minimum + `last_bin_extension`
// when no maximum lies above it (a last bin of a single value). A row belongs
// to the range whose minimum is the largest one not above it, up to the end.
struct RangeBuckets {
    std::vector<double> splits;
    std::vector<std::size_t> bucket_of_range;  // per stored range, its bucket index
};

// Ranges must be given (minima and maxima of equal, non-zero length) and
// finite, else std::invalid_argument.
RangeBuckets range_buckets(std::span<const double> minima, std::span<const double> maxima,
                           double last_bin_extension = 0.1);

// total / group_count * 100 rounded to 2 decimals; 0 when either is not positive.
double row_percent(std::int64_t total, std::int64_t group_count);

}  // namespace engine::indirect_bias
