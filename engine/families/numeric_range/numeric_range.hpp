// The numeric range family: a numeric column is described by the dense
// ranges its training values occupy, and a value outside every range
// violates it. The categorical-numeric range family applies the same rule per
// category.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>
#include <span>
#include <vector>

namespace engine {

// A range's bounds, its number of training values and, for a learnt range,
// the smallest and largest of those values (the bounds lie beyond them by
// the range's buffers; NaN when not known, as for a range read from JSON).
struct NumericRange {
    double min = 0.0;
    double max = 0.0;
    std::int64_t count = 0;
    double observed_min = NAN;
    double observed_max = NAN;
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

// Dense pieces: sorted values are cut at every gap the rule calls wide; each
// piece becomes a range with its smallest and largest value and its number of
// values. NaN values are ignored. An empty sample has no ranges.
std::vector<NumericRange> dense_ranges(std::span<const double> values, GapRule rule = {});

// dense_ranges of a sample that is already ascending and free of NaN, with a
// rule already checked.
std::vector<NumericRange> dense_ranges_of_sorted(std::span<const double> sorted, GapRule rule);

// How much evidence a range needs, and how far it reaches beyond its values.
//
// A piece of fewer than min_values values joins its neighbour across the
// narrower gap: a handful of extremes beyond a gap says little about where
// values may fall, and a new value between them and the rest would be flagged.
//
// Each end of a range is moved out by a buffer that shrinks as the evidence
// grows. A new value of the range's kind lies beyond the largest of c values
// with chance 1 / (c + 1); beyond that, tails fall off about exponentially,
// with a scale that the top k = sqrt(c) values show (their excesses over the
// next value, summing to S). The scale is known from those k excesses only:
// over the scales that could have shown them (an exponential tail with an
// unknown scale, whose predictive tail is a Lomax one), a new value lies
// beyond b with chance (1 + b / S)^-k. The buffer
// S x (exp(ln(1 / ((c + 1) end_exceedance)) / k) - 1) brings the chance of a
// new value beyond the buffered end down to end_exceedance; no buffer once
// 1 / (c + 1) is that small already. A range learnt from 30 values reaches
// about 10.9 mean excesses beyond them, one from 5,000 values about 0.7 (the
// plain estimate of the scale would give 5.8 and 0.7: with few values it
// flags many ordinary records, since the scale is often underestimated).
// Buffered ranges that overlap are merged.
struct EvidenceRule {
    std::int64_t min_values = 20;
    double end_exceedance = 1e-4;
};

// The buffers (below, above) of an ascending, NaN-free sample; 0 where the
// sample cannot show a tail (fewer than two values, all values equal at that
// end, or an infinite value).
std::pair<double, double> end_buffers(std::span<const double> sorted, double end_exceedance);

// The learn rule: dense pieces, small pieces joined, ends buffered, overlaps merged.
std::vector<NumericRange> learn_ranges(std::span<const double> values, GapRule rule = {},
                                       EvidenceRule evidence = {});

// learn_ranges of a sample that is already ascending and free of NaN.
std::vector<NumericRange> learn_ranges_of_sorted(std::span<const double> sorted, GapRule rule,
                                                 EvidenceRule evidence = {});

// The check rule: out[i] = 1 where values[i] lies outside every range (both
// ends inside). Without ranges nothing is marked; NaN is never marked.
// Returns the number of marked values.
std::int64_t mark_outside_ranges(std::span<const double> values,
                                 const std::vector<NumericRange>& ranges,
                                 std::span<std::uint8_t> out);

}  // namespace engine
