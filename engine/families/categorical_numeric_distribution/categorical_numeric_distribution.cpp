#include "engine/group_distributions.hpp"
#include "engine/grouping.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/statistics.hpp"

namespace engine {

std::vector<std::optional<DistributionFit>> best_distributions_by_group(
    std::span<const std::int64_t> codes, std::span<const double> values, std::size_t group_count,
    double tail_probability, double fence_iqr) {
    if (!(fence_iqr >= 0.0) || !std::isfinite(fence_iqr))
        throw std::invalid_argument("the fence must be a finite number of at least 0");
    auto groups = group_values(codes, values, group_count);
    std::vector<std::optional<DistributionFit>> fits(group_count);
    const double quartiles[] = {0.25, 0.75};
    for (std::size_t g = 0; g < group_count; ++g) {
        auto& sample = groups[g];
        if (sample.empty()) continue;
        const auto q = quantiles(sample, quartiles);
        const double spread = fence_iqr * (q[1] - q[0]);
        std::erase_if(sample, [&](double v) { return v < q[0] - spread || v > q[1] + spread; });
        fits[g] = best_distribution(sample, tail_probability);
        if (!fits[g]) continue;
        const auto [lo, hi] = std::minmax_element(sample.begin(), sample.end());
        fits[g]->lower = std::min(fits[g]->lower, *lo);
        fits[g]->upper = std::max(fits[g]->upper, *hi);
    }
    return fits;
}

std::int64_t mark_outside_group_intervals(std::span<const std::int64_t> codes,
                                          std::span<const double> values,
                                          std::span<const double> lower,
                                          std::span<const double> upper,
                                          std::span<std::uint8_t> out) {
    if (codes.size() != values.size() || codes.size() != out.size())
        throw std::invalid_argument("codes, values and output must have the same length");
    if (lower.size() != upper.size())
        throw std::invalid_argument("every group needs a lower and an upper bound");
    std::int64_t marked = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        out[i] = 0;
        const std::int64_t c = codes[i];
        if (c < 0 || std::isnan(values[i])) continue;
        if (static_cast<std::uint64_t>(c) >= lower.size())
            throw std::out_of_range("group code beyond the number of groups");
        const double lo = lower[static_cast<std::size_t>(c)], hi = upper[static_cast<std::size_t>(c)];
        if (std::isnan(lo) || std::isnan(hi)) continue;
        out[i] = values[i] < lo || values[i] > hi;
        marked += out[i];
    }
    return marked;
}

}  // namespace engine
