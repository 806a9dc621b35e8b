/*
 * Learns the grid of a numeric-discrete column and checks later values against it. accepted_grid
 * takes sorted_present of the values and keeps the distinct finite ones. It tries 0 to
 * kGridDecimals decimal places until every value scales to an exact integer. The step is the gcd
 * of their distances from the smallest value, and the ranges come from learn_ranges_of_sorted over
 * the sorted values. accepts requires both a grid position and a containing range. unmark_accepted
 * validates the grid's origin and step, then clears only marks whose value is accepted.
 */
#include "families/categorical_distribution/accepted_grid.hpp"

#include "engine/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace engine::categorical_distribution {
namespace {

// Integers exactly representable in a double.
constexpr double kExactIntegers = 9007199254740992.0;  // 2^53

// The values times 10^decimals as integers, when every one of them is one.
std::optional<std::vector<std::int64_t>> scaled_integers(std::span<const double> distinct,
                                                         int decimals) {
    const double scale = std::pow(10.0, decimals);
    std::vector<std::int64_t> scaled;
    scaled.reserve(distinct.size());
    for (double v : distinct) {
        const double s = v * scale;
        const double whole = std::round(s);
        // Rejects a scaling whose rounded value cannot be held exactly in a double, or whose
        // scaled value strays more than a relative 1e-9 from its rounding; the negated comparison
        // also rejects infinities.
        if (!(std::abs(whole) < kExactIntegers) || std::abs(s - whole) > 1e-9 * std::max(1.0, std::abs(s)))
            return std::nullopt;
        scaled.push_back(static_cast<std::int64_t>(whole));
    }
    return scaled;
}

}  // namespace

std::optional<AcceptedGrid> accepted_grid(std::span<const double> values) {
    const auto sorted = sorted_present(values);
    std::vector<double> distinct;
    for (double v : sorted)
        if (std::isfinite(v) && (distinct.empty() || v != distinct.back())) distinct.push_back(v);
    if (distinct.size() < 2) return std::nullopt;
    for (int decimals = 0; decimals <= kGridDecimals; ++decimals) {
        const auto scaled = scaled_integers(distinct, decimals);
        if (!scaled) continue;
        std::int64_t step = 0;
        // gcd(0, d) is d, so the first nonzero distance seeds the step. Tenths 1.6, 1.8, 2.0 and
        // 2.5 scale to distances 0, 2, 4 and 9, whose gcd is 1, giving step 0.1.
        for (std::int64_t v : *scaled) step = std::gcd(step, v - scaled->front());
        return AcceptedGrid{distinct.front(), static_cast<double>(step) / std::pow(10.0, decimals),
                            learn_ranges_of_sorted(sorted, GapRule{})};
    }
    return std::nullopt;
}

bool accepts(const AcceptedGrid& grid, double value) {
    if (!std::isfinite(value)) return false;
    const double position = (value - grid.origin) / grid.step;
    // The 1e-6 tolerance absorbs rounding in the division: with origin 1.6 and step 0.2, value 2.2
    // sits at position 3, while 2.25 sits at 3.25 and is refused.
    if (std::abs(position - std::round(position)) > 1e-6) return false;
    return std::any_of(grid.ranges.begin(), grid.ranges.end(),
                       [&](const NumericRange& r) { return value >= r.min && value <= r.max; });
}

std::int64_t unmark_accepted(std::span<const double> values, const AcceptedGrid& grid,
                             std::span<std::uint8_t> marks) {
    if (marks.size() != values.size())
        throw std::invalid_argument("marks must have the length of the values");
    if (!(grid.step > 0.0) || !std::isfinite(grid.step) || !std::isfinite(grid.origin))
        throw std::invalid_argument("a grid needs a finite origin and a finite, positive step");
    std::int64_t cleared = 0;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (marks[i] && accepts(grid, values[i])) {
            marks[i] = 0;
            ++cleared;
        }
    return cleared;
}

}  // namespace engine::categorical_distribution
