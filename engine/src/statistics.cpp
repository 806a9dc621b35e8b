#include "engine/statistics.hpp"
#include "engine/sorting.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace engine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Welford's update keeps the variance exact for large, offset samples.
struct Running {
    std::int64_t n = 0;
    double mean = 0.0;
    double m2 = 0.0;

    void add(double v) {
        ++n;
        const double delta = v - mean;
        mean += delta / static_cast<double>(n);
        m2 += delta * (v - mean);
    }
};

// Interpolates between neighbouring order statistics lo <= hi at fraction
// 0 < frac < 1, as numpy does for finite values.
double interpolate(double lo, double hi, double frac) {
    if (std::isinf(lo) || std::isinf(hi)) {
        // Towards an infinite neighbour the line is infinite everywhere past
        // its start; between -inf and +inf it has no value.
        if (std::isinf(lo) && std::isinf(hi)) return kNaN;
        return std::isinf(lo) ? lo : hi;
    }
    const double diff = hi - lo;
    if (std::isinf(diff)) return lo * (1.0 - frac) + hi * frac;  // neighbours near +-max
    return frac < 0.5 ? lo + diff * frac : hi - diff * (1.0 - frac);
}

}  // namespace

NumericSummary summarize(std::span<const double> values) {
    NumericSummary s;
    s.min = s.max = kNaN;
    Running finite;
    std::int64_t positive_infinities = 0, negative_infinities = 0;
    double largest = 0.0;  // largest magnitude of a finite value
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
        if (std::isinf(v)) {
            ++(v > 0 ? positive_infinities : negative_infinities);
            continue;
        }
        largest = std::max(largest, std::abs(v));
        finite.add(v);
    }
    double mean = finite.mean;
    double spread =
        finite.n > 1 ? std::sqrt(finite.m2 / static_cast<double>(finite.n - 1)) : kNaN;
    if (!std::isfinite(mean) || !std::isfinite(finite.m2)) {
        // Deviations between values near the largest double overflow; repeat on
        // values scaled by a power of two, which is exact.
        int exponent = 0;
        std::frexp(largest, &exponent);
        Running scaled;
        for (double v : values)
            if (std::isfinite(v)) scaled.add(std::ldexp(v, -exponent));
        mean = std::ldexp(scaled.mean, exponent);
        if (scaled.n > 1)
            spread = std::ldexp(std::sqrt(scaled.m2 / static_cast<double>(scaled.n - 1)), exponent);
    }
    if (s.count == 0 || (positive_infinities && negative_infinities))
        s.mean = kNaN;
    else if (positive_infinities || negative_infinities)
        s.mean = positive_infinities ? INFINITY : -INFINITY;
    else
        s.mean = mean;
    // Any infinity makes the spread undefined.
    s.std = s.count > 1 && !positive_infinities && !negative_infinities ? spread : kNaN;
    return s;
}

namespace {

void check_quantiles(std::span<const double> qs) {
    for (double q : qs)
        if (!(q >= 0.0 && q <= 1.0))
            throw std::invalid_argument("quantiles must lie between 0 and 1");
}

std::vector<double> sorted_quantiles(std::span<const double> sorted, std::span<const double> qs) {
    std::vector<double> result;
    result.reserve(qs.size());
    if (sorted.empty()) {
        result.assign(qs.size(), kNaN);
        return result;
    }
    const double last = static_cast<double>(sorted.size() - 1);
    for (double q : qs) {
        const double pos = q * last;
        const auto below = static_cast<std::size_t>(std::floor(pos));
        const auto above = std::min(below + 1, sorted.size() - 1);
        const double frac = pos - static_cast<double>(below);
        const double lo = sorted[below], hi = sorted[above];
        // An exact order statistic is returned as it is (numpy turns q = 0 of
        // [5, inf] into NaN through inf * 0).
        result.push_back(frac == 0.0 || lo == hi ? lo : interpolate(lo, hi, frac));
    }
    return result;
}

std::int64_t distinct_of_sorted(std::span<const double> sorted, bool any_nan) {
    std::int64_t distinct = any_nan ? 1 : 0;
    for (std::size_t i = 0; i < sorted.size(); ++i)
        if (i == 0 || sorted[i] != sorted[i - 1]) ++distinct;
    return distinct;
}

}  // namespace

std::vector<double> sorted_present(std::span<const double> values) {
    std::vector<double> sorted;
    sorted.reserve(values.size());
    for (double v : values)
        if (!std::isnan(v)) sorted.push_back(v);
    sort_ascending(sorted);
    return sorted;
}

std::vector<double> quantiles_of_sorted(std::span<const double> sorted, std::span<const double> qs) {
    check_quantiles(qs);
    return sorted_quantiles(sorted, qs);
}

std::vector<double> quantiles(std::span<const double> values, std::span<const double> qs) {
    return quantiles_of_sorted(sorted_present(values), qs);
}

std::int64_t distinct_count(std::span<const double> values) {
    const auto sorted = sorted_present(values);
    return distinct_of_sorted(sorted, sorted.size() < values.size());
}

std::int64_t distinct_count(std::span<const std::int64_t> values) {
    std::vector<std::int64_t> sorted(values.begin(), values.end());
    sort_ascending(sorted);
    return std::unique(sorted.begin(), sorted.end()) - sorted.begin();
}

NumericProfile profile(std::span<const double> values, std::span<const double> qs) {
    check_quantiles(qs);
    const auto sorted = sorted_present(values);
    return {summarize(values), distinct_of_sorted(sorted, sorted.size() < values.size()),
            sorted_quantiles(sorted, qs)};
}

}  // namespace engine
