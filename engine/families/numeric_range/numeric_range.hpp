// The numeric range family: a numeric column is described by the dense
// ranges its training values occupy, and a value outside every range
// violates it. The categorical-numeric range family applies the same rule per
// category.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace engine {

struct NumericRange {
    double min = 0.0;
    double max = 0.0;
    std::int64_t count = 0;
};

// When a gap between neighbouring sorted values splits a sample: it must be
// wider than span_fraction x (largest - smallest value) and wider than
// iqr_fraction x the interquartile range. The defaults are the constraints'
// own: a gap of 10 % of the span and half the interquartile range. Narrower
// gaps split ranges at holes that sampling left, and ordinary records fall
// into them; the second rule keeps the thin tails of a skewed sample in one
// range. A fraction of 0 sets no bound. Both fractions must be finite and at
// least 0 (std::invalid_argument otherwise).
struct GapRule {
    double span_fraction = 0.1;
    double iqr_fraction = 0.5;
};

// Throws std::invalid_argument unless both fractions are finite and at least 0.
void check_gap_rule(GapRule rule);

// The learn rule: sorted values are cut at every gap the rule calls wide;
// each piece becomes a range with its smallest and largest value and its
// number of values. NaN values are ignored. An empty sample has no ranges.
std::vector<NumericRange> dense_ranges(std::span<const double> values, GapRule rule = {});

// dense_ranges of a sample that is already ascending and free of NaN, with a
// rule already checked.
std::vector<NumericRange> dense_ranges_of_sorted(std::span<const double> sorted, GapRule rule);

// The check rule: out[i] = 1 where values[i] lies outside every range (both
// ends inside). Without ranges nothing is marked; NaN is never marked.
// Returns the number of marked values.
std::int64_t mark_outside_ranges(std::span<const double> values,
                                 const std::vector<NumericRange>& ranges,
                                 std::span<std::uint8_t> out);

}  // namespace engine
