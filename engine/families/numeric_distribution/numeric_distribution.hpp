// The numeric distribution family: a numeric column is described by the
// distribution that fits its training values best (distributions.hpp), and a
// value outside that distribution's central interval violates it. The
// categorical-numeric distribution family applies the same rule per category.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "families/numeric_distribution/distributions.hpp"

namespace engine::numeric_distribution {

// Share of a fitted distribution's mass, split evenly over both tails, that
// counts as outlying: a value beyond the 0.00005 % or 99.99995 % quantile
// violates the constraint.
inline constexpr double kTailProbability = 1e-6;

// out[i] = 1 where values[i] is a value no distribution can describe (an
// infinity or NaN): the only values left out of a fit. A column's own tail
// is never cut before fitting: a fit of a trimmed sample describes a lighter
// tail than the column has, and flags the column's own rows. Returns the
// number of marked values.
std::int64_t mark_unfittable(std::span<const double> values, std::span<std::uint8_t> out);

// The best-fitting distribution of the values (NaN ignored; nothing when an
// infinity is among them), its central interval widened to the training
// values and their buffers (numeric_range.hpp's EvidenceRule): a
// lower-bounded family's quantile lies above its smallest value (an
// exponential fit would flag the zeros it was fitted to), a poorly fitted
// tail may end inside the values, and a uniform fit ends exactly on them.
// So no training value violates the interval, and a new value just beyond the
// training values does so no more often than beyond a buffered range.
// Nothing when no family fits (fewer than two values, a constant sample, an
// infinity).
std::optional<DistributionFit> fit(std::span<const double> values,
                                   double tail_probability = kTailProbability);

// The learn rule: the fittable values (mark_unfittable) are fitted.
std::optional<DistributionFit> learn(std::span<const double> values);

// A stored distribution description: the interval stored with it, or else
// the one its family and parameters give.
struct Description {
    std::string name;
    std::vector<std::pair<std::string, double>> parameters;
    std::optional<double> tail_probability;              // kTailProbability when absent
    std::optional<std::pair<double, double>> interval;  // the stored "lower" and "upper"
};

// The interval outside which a value violates the description.
std::pair<double, double> bounds(const Description& description);

// The check rule: out[i] = 1 where values[i] lies below lower or above upper
// (both ends inside); NaN gives 0. Returns the number of marked values.
std::int64_t check(std::span<const double> values, std::pair<double, double> interval,
                   std::span<std::uint8_t> out);

}  // namespace engine::numeric_distribution
