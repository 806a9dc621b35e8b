#include "engine/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace engine {

NumericSummary summarize(std::span<const double> values) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    NumericSummary s;
    s.min = s.max = nan;
    // Welford's update keeps the variance exact for large, offset samples.
    double mean = 0.0, m2 = 0.0;
    for (double v : values) {
        if (std::isnan(v)) {
            ++s.missing;
            continue;
        }
        ++s.count;
        if (v == 0.0) ++s.zeros;
        if (s.count == 1) {
            s.min = s.max = v;
        } else {
            s.min = std::min(s.min, v);
            s.max = std::max(s.max, v);
        }
        const double delta = v - mean;
        mean += delta / static_cast<double>(s.count);
        m2 += delta * (v - mean);
    }
    s.mean = s.count ? mean : nan;
    s.std = s.count > 1 ? std::sqrt(m2 / static_cast<double>(s.count - 1)) : nan;
    return s;
}

std::vector<double> quantiles(std::span<const double> values, std::span<const double> qs) {
    for (double q : qs)
        if (!(q >= 0.0 && q <= 1.0))
            throw std::invalid_argument("quantiles must lie between 0 and 1");
    std::vector<double> sorted;
    sorted.reserve(values.size());
    for (double v : values)
        if (!std::isnan(v)) sorted.push_back(v);
    std::vector<double> result;
    result.reserve(qs.size());
    if (sorted.empty()) {
        result.assign(qs.size(), std::numeric_limits<double>::quiet_NaN());
        return result;
    }
    std::sort(sorted.begin(), sorted.end());
    const double last = static_cast<double>(sorted.size() - 1);
    for (double q : qs) {
        const double pos = q * last;
        const auto below = static_cast<std::size_t>(std::floor(pos));
        const auto above = std::min(below + 1, sorted.size() - 1);
        const double frac = pos - static_cast<double>(below);
        const double lo = sorted[below], hi = sorted[above];
        // numpy's interpolation, except that an exact order statistic is returned
        // as it is: numpy turns q = 0 of [5, inf] into NaN through inf * 0.
        if (frac == 0.0 || lo == hi)
            result.push_back(lo);
        else if (frac < 0.5)
            result.push_back(lo + (hi - lo) * frac);
        else
            result.push_back(hi - (hi - lo) * (1.0 - frac));
    }
    return result;
}

}  // namespace engine
