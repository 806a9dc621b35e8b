/*
 * Fits a distribution to a numeric column and turns it into an interval that flags outlying
 * values. learn drops infinities and NaN, then fit drops any NaN left and asks best_distribution
 * for a fit. fit then widens the fitted interval so it reaches the sorted sample's ends plus their
 * end buffers. bounds prefers a stored interval over one computed from the family's parameters,
 * and check marks values outside an interval through mark_outside.
 */
#include "families/numeric_distribution/numeric_distribution.hpp"

#include <algorithm>
#include <cmath>

#include "engine/masks.hpp"
#include "engine/sorting.hpp"
#include "families/numeric_range/numeric_range.hpp"

namespace engine::numeric_distribution {

std::int64_t mark_unfittable(std::span<const double> values, std::span<std::uint8_t> out) {
    std::int64_t marked = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        out[i] = !std::isfinite(values[i]);
        marked += out[i];
    }
    return marked;
}

std::optional<DistributionFit> fit(std::span<const double> values, double tail_probability) {
    std::vector<double> sample;
    sample.reserve(values.size());
    // Only NaN is dropped here, so an infinity passed to fit directly stays in the sample.
    for (double v : values)
        if (!std::isnan(v)) sample.push_back(v);
    auto best = best_distribution(sample, tail_probability);
    // A failed fit returns at once, so the sort and the buffers run only for a fitted sample.
    if (!best) return best;
    sort_ascending(sample);
    const auto [below, above] = end_buffers(sample, EvidenceRule{}.end_exceedance);
    // The wider end wins: a fitted lower of 0.3, a smallest value of 0 and a below buffer of 0.1
    // give a lower of -0.1.
    best->lower = std::min(best->lower, sample.front() - below);
    best->upper = std::max(best->upper, sample.back() + above);
    return best;
}

std::optional<DistributionFit> learn(std::span<const double> values) {
    std::vector<double> fittable;
    fittable.reserve(values.size());
    for (double v : values)
        if (std::isfinite(v)) fittable.push_back(v);
    return fit(fittable);
}

std::pair<double, double> bounds(const Description& description) {
    if (description.interval) return *description.interval;
    // A missing tail probability falls back to kTailProbability.
    return central_interval(description.name, description.parameters,
                            description.tail_probability.value_or(kTailProbability));
}

std::int64_t check(std::span<const double> values, std::pair<double, double> interval,
                   std::span<std::uint8_t> out) {
    return mark_outside(values, interval.first, interval.second, out);
}

}  // namespace engine::numeric_distribution
