/*
 * Supplies the numbers of an indirect-bias check: decimal rounding through exact fixed-point text,
 * one absolute weight per feature, the features whose relative weight stands out, shares of value
 * and bin counts, and split points for stored ranges. round_decimal and decimal_units both go
 * through fixed_text, so a rounded weight and its count of ten-thousandths name the same decimal.
 * That lets select_correlated_features do its statistics in 128-bit integers. No state is shared
 * between calls.
 */
#include "fairness/indirect_bias.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <system_error>

namespace engine::indirect_bias {
namespace {

// The decimal text of `value` with `digits` places, correctly rounded.
std::string fixed_text(double value, int digits) {
    // Room for the integer digits of any finite double plus sign, point and a modest number of
    // places; if `digits` asks for more, to_chars reports an error and the throw below follows.
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::fixed, digits);
    if (error != std::errc()) throw std::invalid_argument("a value too large to round");
    return std::string(buffer, end);
}

using Wide = __int128;

}  // namespace

double round_decimal(double value, int digits) {
    if (!std::isfinite(value)) return value;
    const std::string text = fixed_text(value, digits);
    double rounded = 0.0;
    // Parsing the rounded text gives the double nearest that decimal: 2.675, stored just below it,
    // becomes the text 2.67 and then 2.67.
    std::from_chars(text.data(), text.data() + text.size(), rounded);
    return rounded;
}

std::int64_t decimal_units(double value, int digits) {
    if (!std::isfinite(value) || std::fabs(value) * std::pow(10.0, digits) >= 0x1p62)
        throw std::invalid_argument("a value too large to count in decimal units");
    std::string text = fixed_text(value, digits);
    // Dropping the point leaves the units as integer text: 0.15 at 4 places is 0.1500, then 01500,
    // read as 1500; a leading minus sign stays and is parsed.
    text.erase(std::remove(text.begin(), text.end(), '.'), text.end());
    std::int64_t units = 0;
    std::from_chars(text.data(), text.data() + text.size(), units);
    return units;
}

std::vector<double> aggregate_coefficients(const std::vector<std::vector<double>>& rows) {
    if (rows.empty()) throw std::invalid_argument("the coefficient matrix has no row");
    std::vector<double> sums(rows.front().size(), 0.0);
    for (const auto& row : rows) {
        if (row.size() != sums.size())
            throw std::invalid_argument("the rows of the coefficient matrix differ in length");
        for (std::size_t i = 0; i < row.size(); ++i) sums[i] += std::fabs(row[i]);
    }
    return sums;
}

CorrelationSelection select_correlated_features(std::span<const double> coefficients,
                                                const CorrelationThresholds& thresholds) {
    double sum = 0.0;
    for (double c : coefficients) sum += std::fabs(c);
    // An empty span sums to 0 and returns here, before the size check, as does a NaN or infinite
    // coefficient, since the sum is then not finite.
    if (!(sum > 0.0) || !std::isfinite(sum)) return {CorrelationVerdict::no_weight, {}};
    const std::size_t n = coefficients.size();
    if (n < 2) return {CorrelationVerdict::too_few_features, {}};

    // Weights in ten-thousandths: mean m = S / n, sample variance
    // v = D / (n (n - 1)) with D = n Q - S^2. Each comparison with the cut-off
    // is made on a_i = n W_i - S against n s, squared, in exact integers.
    std::vector<std::int64_t> units(n);
    Wide s_sum = 0, q_sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Each weight becomes whole ten-thousandths, so the units need not add to exactly 10000:
        // three equal coefficients give 3333 each.
        units[i] = decimal_units(std::fabs(coefficients[i]) / sum, 4);
        s_sum += units[i];
        q_sum += Wide(units[i]) * units[i];
    }
    const Wide wn = Wide(n);
    const Wide d = wn * q_sum - s_sum * s_sum;
    // Mean above std, squared on both sides: (S/n)^2 > D/(n(n-1)) becomes S^2 (n-1) > n D, all in
    // integers.
    const bool mean_above_std = s_sum * s_sum * (wn - 1) > wn * d;
    auto above_cut_off = [&](std::int64_t w) {
        const Wide a = wn * w - s_sum;
        if (mean_above_std) {  // cut-off m - s
            if (a > 0) return true;
            if (a == 0) return d > 0;
            // Below the mean, w > m - s holds when |a| < n s, that is a^2 (n-1) < n D; at a == 0
            // the weight equals the mean and passes only when the spread is not zero.
            return a * a * (wn - 1) < wn * d;
        }
        // Example: shares .9 and .1 give S = 10000 and D = 64e6, so the mean does not exceed the
        // std; for 9000, a = 8000, and 64e6 is not above 128e6, so nothing passes.
        return a > 0 && a * a * (wn - 1) > wn * d;  // cut-off m + s
    };

    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < n; ++i)
        if (above_cut_off(units[i])) candidates.push_back(i);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](std::size_t l, std::size_t r) { return units[l] > units[r]; });
    if (candidates.size() > thresholds.top) candidates.resize(thresholds.top);

    auto weight_of = [&](std::size_t i) { return double(units[i]) / 10000.0; };
    CorrelationSelection selection{CorrelationVerdict::found, {}};
    for (std::size_t i : candidates)
        if (weight_of(i) >= thresholds.single) selection.features.push_back({i, weight_of(i)});
    if (selection.features.empty()) {
        std::int64_t top_units = 0;
        for (std::size_t i : candidates) top_units += units[i];
        // Summing integer units avoids floating drift: five weights of .14 give 7000 units, .70 >=
        // .6, and the running sum first reaches .6 at the fifth (.56 after four), so all five are
        // returned.
        if (double(top_units) / 10000.0 >= thresholds.cumulative) {
            std::int64_t running = 0;
            for (std::size_t i : candidates) {
                selection.features.push_back({i, weight_of(i)});
                running += units[i];
                if (double(running) / 10000.0 >= thresholds.cumulative) break;
            }
        }
    }
    if (selection.features.empty()) selection.verdict = CorrelationVerdict::none_found;
    return selection;
}

std::vector<Share> leading_value_shares(std::span<const std::int64_t> counts, std::size_t limit) {
    const std::int64_t total = std::accumulate(counts.begin(), counts.end(), std::int64_t{0});
    if (total == 0) return {};
    std::vector<Share> shares;
    for (std::size_t i = 0; i < counts.size(); ++i)
        shares.push_back({i, round_decimal(double(counts[i]) / double(total), 4)});
    std::stable_sort(shares.begin(), shares.end(),
                     [](const Share& l, const Share& r) { return l.weight > r.weight; });
    // The limit is applied before zero shares are removed, so fewer than `limit` shares can come
    // back even when more values exist.
    if (shares.size() > limit) shares.resize(limit);
    std::erase_if(shares, [](const Share& share) { return !(share.weight > 0.0); });
    return shares;
}

std::vector<Share> bin_shares(std::span<const std::int64_t> counts) {
    const std::int64_t total = std::accumulate(counts.begin(), counts.end(), std::int64_t{0});
    if (total == 0) return {};
    std::vector<std::size_t> order(counts.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t l, std::size_t r) { return counts[l] > counts[r]; });
    std::vector<Share> shares;
    for (std::size_t i : order) {
        const double weight = double(counts[i]) / double(total);
        // The test uses the unrounded share, so a bin of 1 row out of 30011 is kept with rounded
        // weight 0.
        if (weight > 0.0) shares.push_back({i, round_decimal(weight, 4)});
    }
    return shares;
}

RangeBuckets range_buckets(std::span<const double> minima, std::span<const double> maxima,
                           double last_bin_extension) {
    if (minima.empty() || minima.size() != maxima.size())
        throw std::invalid_argument("value ranges need a minimum and a maximum each, and at least one range");
    auto finite = [](double v) { return std::isfinite(v); };
    if (!std::all_of(minima.begin(), minima.end(), finite) ||
        !std::all_of(maxima.begin(), maxima.end(), finite))
        throw std::invalid_argument("the bounds of value ranges must be finite numbers");

    std::vector<double> lower(minima.begin(), minima.end());
    std::sort(lower.begin(), lower.end());
    lower.erase(std::unique(lower.begin(), lower.end()), lower.end());
    double end = *std::max_element(maxima.begin(), maxima.end());
    // The end must lie above the largest minimum: minima {10, 31} with maxima {20, 31} give 31 +
    // 0.1 = 31.1.
    if (!(end > lower.back())) end = lower.back() + last_bin_extension;

    constexpr double inf = std::numeric_limits<double>::infinity();
    RangeBuckets buckets;
    buckets.splits.push_back(-inf);
    buckets.splits.insert(buckets.splits.end(), lower.begin(), lower.end());
    buckets.splits.push_back(end);
    buckets.splits.push_back(inf);
    for (double minimum : minima)
        buckets.bucket_of_range.push_back(
            std::size_t(std::lower_bound(lower.begin(), lower.end(), minimum) - lower.begin()) + 1);
    return buckets;
}

double row_percent(std::int64_t total, std::int64_t group_count) {
    if (total <= 0 || group_count <= 0) return 0.0;
    return round_decimal(double(total) / double(group_count) * 100.0, 2);
}

}  // namespace engine::indirect_bias
