#include "families/numeric_range/numeric_range.hpp"

#include "engine/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace engine {

std::vector<NumericRange> dense_ranges_of_sorted(std::span<const double> sorted, GapRule rule) {
    std::vector<NumericRange> ranges;
    if (sorted.empty()) return ranges;
    const double quartiles[] = {0.25, 0.75};
    const auto q = quantiles_of_sorted(sorted, quartiles);
    // A zero fraction sets no bound, even on an infinite (or undefined) width.
    const auto bound = [](double fraction, double width) {
        return fraction == 0.0 ? 0.0 : fraction * width;
    };
    const double span_bound = bound(rule.span_fraction, sorted.back() - sorted.front());
    const double iqr_bound = bound(rule.iqr_fraction, q[1] - q[0]);
    NumericRange current{sorted.front(), sorted.front(), 1};
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        // Compared one bound at a time: a NaN width (an IQR between -inf and
        // +inf) splits nothing, and a NaN gap (between equal infinities) neither.
        const double gap = sorted[i] - current.max;
        if (gap > span_bound && gap > iqr_bound) {
            ranges.push_back(current);
            current = {sorted[i], sorted[i], 0};
        }
        current.max = sorted[i];
        ++current.count;
    }
    ranges.push_back(current);
    return ranges;
}

void check_gap_rule(GapRule rule) {
    for (double f : {rule.span_fraction, rule.iqr_fraction})
        if (!(f >= 0.0) || !std::isfinite(f))
            throw std::invalid_argument("gap fractions must be finite numbers of at least 0");
}

namespace {

// The sample without NaN, ascending, for a rule that has been checked.
std::vector<double> checked_sorted(std::span<const double> values, GapRule rule) {
    check_gap_rule(rule);
    return sorted_present(values);
}

}  // namespace

std::vector<NumericRange> dense_ranges(std::span<const double> values, GapRule rule) {
    return dense_ranges_of_sorted(checked_sorted(values, rule), rule);
}

std::pair<double, double> end_buffers(std::span<const double> sorted, double end_exceedance) {
    const std::size_t c = sorted.size();
    if (c < 2) return {0.0, 0.0};
    const double evidence = std::log(1.0 / ((static_cast<double>(c) + 1.0) * end_exceedance));
    if (!(evidence > 0.0)) return {0.0, 0.0};
    const std::size_t k = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::lround(std::sqrt(static_cast<double>(c)))), 1, c - 1);
    // Mean excess of the k outermost values over the next one, at each end.
    double below = 0.0, above = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
        below += sorted[k] - sorted[i];
        above += sorted[c - 1 - i] - sorted[c - 1 - k];
    }
    // The scale is known from k excesses only: over the scales that could
    // have shown them (the predictive tail of an exponential with an unknown
    // scale, a Lomax tail), a value lies beyond buffer b with chance
    // (1 + b / S)^-k, S the summed excess. Solved for the chance the rule
    // allows, b is S x (exp(evidence / k) - 1): wider than the plug-in scale
    // x evidence, most where k is small.
    const auto buffer = [&](double summed_excess) {
        const double b = summed_excess * std::expm1(evidence / static_cast<double>(k));
        return std::isfinite(b) ? b : 0.0;
    };
    return {buffer(below), buffer(above)};
}

std::vector<NumericRange> learn_ranges_of_sorted(std::span<const double> sorted, GapRule rule,
                                                 EvidenceRule evidence) {
    auto pieces = dense_ranges_of_sorted(sorted, rule);
    // Small pieces join the neighbour across the narrower gap, smallest first.
    while (pieces.size() > 1) {
        auto smallest = std::min_element(pieces.begin(), pieces.end(),
                                         [](const auto& a, const auto& b) { return a.count < b.count; });
        if (smallest->count >= evidence.min_values) break;
        const auto i = static_cast<std::size_t>(smallest - pieces.begin());
        const bool join_left = i + 1 == pieces.size() ||
                               (i > 0 && pieces[i].min - pieces[i - 1].max <= pieces[i + 1].min - pieces[i].max);
        const std::size_t left = join_left ? i - 1 : i;
        pieces[left].max = pieces[left + 1].max;
        pieces[left].count += pieces[left + 1].count;
        pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(left) + 1);
    }
    std::vector<NumericRange> ranges;
    std::size_t first = 0;
    for (const auto& piece : pieces) {
        const auto values = sorted.subspan(first, static_cast<std::size_t>(piece.count));
        first += values.size();
        const auto [below, above] = end_buffers(values, evidence.end_exceedance);
        NumericRange range{piece.min - below, piece.max + above, piece.count, piece.min, piece.max};
        if (!ranges.empty() && range.min <= ranges.back().max) {
            ranges.back().min = std::min(ranges.back().min, range.min);
            ranges.back().max = std::max(ranges.back().max, range.max);
            ranges.back().count += range.count;
            ranges.back().observed_max = range.observed_max;
        } else {
            ranges.push_back(range);
        }
    }
    return ranges;
}

std::vector<NumericRange> learn_ranges(std::span<const double> values, GapRule rule,
                                       EvidenceRule evidence) {
    return learn_ranges_of_sorted(checked_sorted(values, rule), rule, evidence);
}

std::int64_t mark_outside_ranges(std::span<const double> values,
                                 const std::vector<NumericRange>& ranges,
                                 std::span<std::uint8_t> out) {
    if (out.size() != values.size())
        throw std::invalid_argument("output must have the length of the values");
    std::int64_t marked = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        bool outside = !ranges.empty() && !std::isnan(v);
        for (std::size_t k = 0; k < ranges.size() && outside; ++k)
            outside = v < ranges[k].min || v > ranges[k].max;
        out[i] = outside;
        marked += outside;
    }
    return marked;
}

}  // namespace engine
