#include "families/numeric_distribution/numeric_distribution.hpp"

#include <algorithm>
#include <cmath>

#include "engine/masks.hpp"
#include "engine/statistics.hpp"

namespace engine::numeric_distribution {

std::pair<double, double> fences(Quartiles quartiles) {
    const double spread = kOutlierFenceIqr * (quartiles.q3 - quartiles.q1);
    return {quartiles.q1 - spread, quartiles.q3 + spread};
}

std::int64_t mark_far_outliers(std::span<const double> values, Quartiles quartiles,
                               std::span<std::uint8_t> out) {
    const auto [lower, upper] = fences(quartiles);
    return mark_outside(values, lower, upper, out);
}

std::optional<DistributionFit> fit(std::span<const double> values, double tail_probability) {
    std::vector<double> sample;
    sample.reserve(values.size());
    for (double v : values)
        if (!std::isnan(v)) sample.push_back(v);
    auto best = best_distribution(sample, tail_probability);
    if (!best) return best;
    const auto [lo, hi] = std::minmax_element(sample.begin(), sample.end());
    best->lower = std::min(best->lower, *lo);
    best->upper = std::max(best->upper, *hi);
    return best;
}

std::optional<DistributionFit> learn(std::span<const double> values,
                                     std::optional<Quartiles> quartiles) {
    if (!quartiles) return fit(values);
    const auto [lower, upper] = fences(*quartiles);
    std::vector<double> kept;
    kept.reserve(values.size());
    for (double v : values)
        if (!std::isnan(v) && !(v < lower || v > upper)) kept.push_back(v);
    return fit(kept);
}

std::optional<DistributionFit> learn(std::span<const double> values) {
    const double probabilities[] = {0.25, 0.75};
    const auto q = quantiles(values, probabilities);
    return learn(values, Quartiles{q[0], q[1]});
}

std::pair<double, double> bounds(const Description& description) {
    if (description.interval) return *description.interval;
    return central_interval(description.name, description.parameters,
                            description.tail_probability.value_or(kTailProbability));
}

std::int64_t check(std::span<const double> values, std::pair<double, double> interval,
                   std::span<std::uint8_t> out) {
    return mark_outside(values, interval.first, interval.second, out);
}

}  // namespace engine::numeric_distribution
