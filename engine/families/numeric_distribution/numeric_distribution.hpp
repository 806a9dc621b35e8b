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
// violates the constraint. Real columns are rarely fitted well in their tails,
// and a tighter interval flags ordinary records (benchmarks/drift_accuracy.py
// measures this).
inline constexpr double kTailProbability = 1e-6;

// Tukey's far-out fences: training values more than this many interquartile
// ranges beyond the quartiles are removed before a distribution is fitted.
inline constexpr double kOutlierFenceIqr = 3.0;

struct Quartiles {
    double q1 = 0.0;  // the 25 % quantile
    double q3 = 0.0;  // the 75 % quantile
};

// The far-out fences (lower, upper) of the quartiles.
std::pair<double, double> fences(Quartiles quartiles);

// out[i] = 1 where values[i] lies beyond the far-out fences; NaN gives 0.
// Returns the number of marked values.
std::int64_t mark_far_outliers(std::span<const double> values, Quartiles quartiles,
                               std::span<std::uint8_t> out);

// The best-fitting distribution of the values (NaN ignored), its central
// interval widened to cover every fitted value: a lower-bounded family's
// quantile lies above its smallest value (an exponential fit would flag the
// zeros it was fitted to), and a poor fit may end below the largest. Nothing
// when no family fits (fewer than two values, a constant sample, an infinity).
std::optional<DistributionFit> fit(std::span<const double> values,
                                   double tail_probability = kTailProbability);

// The learn rule: values beyond the far-out fences of the given quartiles
// (none removed without quartiles) are dropped, then the rest is fitted.
std::optional<DistributionFit> learn(std::span<const double> values,
                                     std::optional<Quartiles> quartiles);

// learn with the quartiles of the values themselves (NaN ignored).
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
