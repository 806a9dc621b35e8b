/*
 * Decides, column by column, whether a payload batch has drifted from training. numeric_profile
 * fixes quantile edges, counts, mean and std from training values; bin_counts and code_counts turn
 * a column into counts on a cell layout, and mean_shift measures the payload mean against the
 * training one. compare_counts compares one reference and one payload count vector by TVD, PSI, a
 * pooled chi-squared test, exact per-cell binomial tests and, for ordered cells, a rank-sum z,
 * joined into one p-value. test_columns runs it per column, Holm-adjusts across columns, and flags
 * drift only when a column is significant and its TVD or mean shift reaches its bound.
 */
#include "families/batch_drift/batch_drift.hpp"

#include <algorithm>
#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "engine/statistics.hpp"

namespace engine::batch_drift {
namespace {

// Half a count added to every cell's share, so that a cell one sample left
// empty has a finite logarithm in the PSI.
constexpr double kShareSmoothing = 0.5;

// Called first by compare_counts: both vectors must describe the same cells, and no count may be
// negative.
void check_counts(std::span<const std::int64_t> reference, std::span<const std::int64_t> payload) {
    if (reference.size() != payload.size())
        throw std::invalid_argument("training and payload counts must have the same cells");
    for (std::size_t i = 0; i < reference.size(); ++i)
        if (reference[i] < 0 || payload[i] < 0)
            throw std::invalid_argument("counts must not be negative");
}

double sum(std::span<const std::int64_t> counts) {
    return static_cast<double>(std::accumulate(counts.begin(), counts.end(), std::int64_t{0}));
}

// Each cell holding records in either sample gets half a count in both, and each denominator gains
// half a count per such cell, so the smoothed shares still add to 1. Example: reference {10, 0}
// and payload {0, 10} give shares 10.5/11 and 0.5/11 swapped, and an index of 2 (10/11) ln 21,
// about 5.54.
double psi(std::span<const std::int64_t> reference, std::span<const std::int64_t> payload) {
    std::size_t cells = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) cells += reference[i] + payload[i] > 0;
    const double smoothing = kShareSmoothing * static_cast<double>(cells);
    const double nr = sum(reference) + smoothing, np = sum(payload) + smoothing;
    double index = 0.0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        if (reference[i] + payload[i] == 0) continue;
        const double r = (static_cast<double>(reference[i]) + kShareSmoothing) / nr;
        const double p = (static_cast<double>(payload[i]) + kShareSmoothing) / np;
        index += (p - r) * std::log(p / r);
    }
    return index;
}

// The cells of the test: (reference, payload) count pairs after pooling
// those whose expected payload count is below min_expected.
std::vector<std::pair<double, double>> pooled_cells(std::span<const std::int64_t> reference,
                                                    std::span<const std::int64_t> payload,
                                                    double min_expected) {
    // A cell's expected payload count is its total records times this share; compare_counts has
    // already made sure both sums are positive.
    const double payload_share = sum(payload) / (sum(reference) + sum(payload));
    std::vector<std::pair<double, double>> cells;
    std::pair<double, double> pool{0.0, 0.0};
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const double r = static_cast<double>(reference[i]), p = static_cast<double>(payload[i]);
        if (r + p == 0.0) continue;
        if ((r + p) * payload_share < min_expected) {
            pool.first += r;
            pool.second += p;
        } else {
            cells.emplace_back(r, p);
        }
    }
    if (pool.first + pool.second == 0.0) return cells;
    // Cochran's rule: one pooled cell may expect fewer than min_expected
    // records, but not fewer than one (a handful of unseen categories is a
    // cell of its own, not noise in the smallest category).
    if ((pool.first + pool.second) * payload_share < std::min(1.0, min_expected) && !cells.empty()) {
        auto smallest = std::min_element(cells.begin(), cells.end(), [](const auto& a, const auto& b) {
            return a.first + a.second < b.first + b.second;
        });
        smallest->first += pool.first;
        smallest->second += pool.second;
    } else {
        // With every cell pooled, the pool is the only cell, and compare_counts stops before
        // testing.
        cells.push_back(pool);
    }
    return cells;
}

// Half the summed absolute gaps between the two share vectors, from 0 for equal shares to 1 for
// disjoint cells: {10, 0} against {0, 10} gives 1.
double tvd(std::span<const std::int64_t> reference, std::span<const std::int64_t> payload) {
    const double nr = sum(reference), np = sum(payload);
    double distance = 0.0;
    for (std::size_t i = 0; i < reference.size(); ++i)
        distance += std::abs(static_cast<double>(reference[i]) / nr - static_cast<double>(payload[i]) / np);
    return distance / 2.0;
}
}  // namespace

// Edges are quantiles of the values sorted_present returns; the cells follow bin_counts, with the
// last cell overwritten by the number of values sorted_present left out, and the mean and sample
// std use only finite values.
NumericProfile numeric_profile(std::span<const double> values, std::size_t bins) {
    if (bins == 0) throw std::invalid_argument("a numeric profile needs at least one bin");
    const std::vector<double> sorted = sorted_present(values);
    NumericProfile profile;
    const std::size_t n = sorted.size();
    const auto add_edge = [&profile](double edge) {
        // Only finite edges strictly above the last one are kept, so repeated quantiles of a
        // discrete column merge and fewer than bins + 1 edges can result.
        if (std::isfinite(edge) && (profile.edges.empty() || edge > profile.edges.back()))
            profile.edges.push_back(edge);
    };
    // Values below the training minimum and above the maximum get bins of
    // their own, empty in training.
    if (n > 0) add_edge(std::nextafter(sorted.front(), -INFINITY));
    // Inverted-CDF quantiles are values the column holds, so a discrete
    // column's bins end on its own values rather than between them.
    for (std::size_t i = 1; i < bins && n > 0; ++i) {
        // ceil(i n / bins) is the 1-based position of the i-th quantile: n = 10, bins = 4, i = 1
        // gives 3, so sorted[2].
        const auto rank = static_cast<std::size_t>(
            std::ceil(static_cast<double>(i) * static_cast<double>(n) / static_cast<double>(bins)));
        add_edge(sorted[std::max<std::size_t>(rank, 1) - 1]);
    }
    // With the first edge just below the minimum, cell 0 and the cell above this last edge hold no
    // training value.
    if (n > 0) add_edge(sorted.back());
    profile.counts = bin_counts(sorted, profile.edges);
    profile.counts.back() = static_cast<std::int64_t>(values.size() - n);
    double total = 0.0, squares = 0.0, finite = 0.0;
    for (double v : sorted)
        if (std::isfinite(v)) total += v, finite += 1.0;
    profile.mean = finite > 0.0 ? total / finite : NAN;
    for (double v : sorted)
        if (std::isfinite(v)) squares += (v - profile.mean) * (v - profile.mean);
    profile.std = finite > 1.0 ? std::sqrt(squares / (finite - 1.0)) : NAN;
    return profile;
}

// Cell 0 takes values at or below edges[0], cell i takes (edges[i-1], edges[i]], cell edges.size()
// takes values above the last edge, and the final cell takes NaN. Edges {1, 2}: 1 goes to cell 0,
// 1.5 to cell 1, 3 and +inf to cell 2, NaN to cell 3.
std::vector<std::int64_t> bin_counts(std::span<const double> values, std::span<const double> edges) {
    if (!std::is_sorted(edges.begin(), edges.end()) ||
        std::adjacent_find(edges.begin(), edges.end()) != edges.end())
        throw std::invalid_argument("bin edges must be strictly ascending");
    std::vector<std::int64_t> counts(edges.size() + 2, 0);
    for (double v : values) {
        if (std::isnan(v)) {
            ++counts.back();
            continue;
        }
        // The first edge not below v closes v's bin: (edges[i - 1], edges[i]].
        const auto bin = std::lower_bound(edges.begin(), edges.end(), v) - edges.begin();
        ++counts[static_cast<std::size_t>(bin)];
    }
    return counts;
}

// Returns a default MeanShift when the training std is not positive and finite or no payload value
// is finite; else the payload mean's distance from the training mean in training stds, with
// standard error sqrt(1 / n).
MeanShift mean_shift(std::span<const double> values, double mean, double std) {
    if (!(std > 0.0) || !std::isfinite(std)) return {};
    double total = 0.0, finite = 0.0;
    for (double v : values)
        if (std::isfinite(v)) total += v, finite += 1.0;
    if (finite == 0.0) return {};
    return {(total / finite - mean) / std, std::sqrt(1.0 / finite)};
}

std::vector<std::int64_t> code_counts(std::span<const std::int64_t> codes,
                                      std::span<const std::uint8_t> missing,
                                      std::size_t categories) {
    if (codes.size() != missing.size())
        throw std::invalid_argument("codes and missing marks must have the same length");
    // One cell per category, then one for negative codes, then one for missing marks; a code at or
    // beyond `categories` throws.
    std::vector<std::int64_t> counts(categories + 2, 0);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (missing[i]) {
            ++counts.back();
        } else if (codes[i] < 0) {
            ++counts[categories];
        } else if (static_cast<std::size_t>(codes[i]) >= categories) {
            throw std::out_of_range("category code beyond the number of categories");
        } else {
            ++counts[static_cast<std::size_t>(codes[i])];
        }
    }
    return counts;
}

namespace {

// Rank-sum z of the payload across the cells in their given order, each cell being one block of
// tied values.
double rank_sum_z(std::span<const std::int64_t> reference, std::span<const std::int64_t> payload) {
    // Every value of a cell shares the cell's mid-rank; ties are corrected for.
    const double nr = sum(reference), np = sum(payload), n = nr + np;
    double below = 0.0, payload_ranks = 0.0, ties = 0.0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const double t = static_cast<double>(reference[i] + payload[i]);
        // A cell of t records after `below` earlier ones shares mid-rank below + (t + 1) / 2, for
        // example 2.5 for a first cell of 4.
        payload_ranks += static_cast<double>(payload[i]) * (below + (t + 1.0) / 2.0);
        ties += t * t * t - t;
        below += t;
    }
    // Tie-corrected variance of the payload rank sum; it is 0 when all records sit in one cell,
    // and z is then 0. A positive z means the payload leans toward later cells.
    const double variance = nr * np / 12.0 * ((n + 1.0) - ties / (n * (n - 1.0)));
    if (!(variance > 0.0)) return 0.0;
    return (payload_ranks - np * (n + 1.0) / 2.0) / std::sqrt(variance);
}

}  // namespace

Comparison compare_counts(std::span<const std::int64_t> reference,
                          std::span<const std::int64_t> payload, double min_expected,
                          std::size_t ordered_cells) {
    check_counts(reference, payload);
    if (ordered_cells > reference.size())
        throw std::invalid_argument("more ordered cells than cells");
    Comparison result;
    const double nr = sum(reference), np = sum(payload);
    if (nr == 0.0 || np == 0.0) return result;
    result.tvd = tvd(reference, payload);
    result.psi = psi(reference, payload);
    const auto cells = pooled_cells(reference, payload, min_expected);
    // Fewer than two cells after pooling leave the tests unrun and p_value at its default.
    if (cells.size() < 2) return result;
    const double total = nr + np;
    // Sums, over the unpooled cells, half the binomial standard error of the payload share under
    // the pooled share.
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const double pooled = static_cast<double>(reference[i] + payload[i]) / total;
        result.tvd_standard_error += std::sqrt(pooled * (1.0 - pooled) / np) / 2.0;
    }
    for (const auto& [r, p] : cells) {
        const double expected_r = (r + p) * nr / total, expected_p = (r + p) * np / total;
        result.statistic += (r - expected_r) * (r - expected_r) / expected_r +
                            (p - expected_p) * (p - expected_p) / expected_p;
    }
    result.df = static_cast<std::int64_t>(cells.size()) - 1;
    const boost::math::chi_squared_distribution<double> chi2(static_cast<double>(result.df));
    const double chi2_p = boost::math::cdf(boost::math::complement(chi2, result.statistic));
    // Every cell on its own, exactly: given the cell's records in both
    // samples, the payload's share of them is binomial under homogeneity.
    // Exact, so a cell of a few records (unseen categories, values beyond
    // the training range) is tested as soundly as a large one.
    double cells_tested = 0.0;
    result.cell_p_value = 1.0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const auto t = reference[i] + payload[i];
        if (t == 0) continue;
        cells_tested += 1.0;
        const boost::math::binomial_distribution<double> share(static_cast<double>(t), np / total);
        const double k = static_cast<double>(payload[i]);
        const double low = boost::math::cdf(share, k);
        // P(X >= k) is the complement of the cdf at k - 1; for k = 0 it is 1.
        const double high = k == 0.0 ? 1.0 : boost::math::cdf(boost::math::complement(share, k - 1.0));
        result.cell_p_value = std::min(result.cell_p_value, std::min(1.0, 2.0 * std::min(low, high)));
    }
    // Bonferroni over the tested cells: the smallest two-sided cell p times their number, capped
    // at 1.
    result.cell_p_value = std::min(1.0, cells_tested * result.cell_p_value);
    const boost::math::normal_distribution<double> normal;
    const auto two_sided = [&normal](double z) {
        return 2.0 * boost::math::cdf(boost::math::complement(normal, std::abs(z)));
    };
    double smallest = std::min(chi2_p, result.cell_p_value);
    double tests = 2.0;
    if (ordered_cells >= 2) {
        result.rank_z = rank_sum_z(reference.first(ordered_cells), payload.first(ordered_cells));
        smallest = std::min(smallest, two_sided(result.rank_z));
        tests = 3.0;
    }
    // The smallest of the two or three p-values times their number: chi-squared 0.01 and cell 0.03
    // give 0.02.
    result.p_value = std::min(1.0, tests * smallest);
    return result;
}

// Holm step-down: p-values sorted ascending (NaN as 1, ties in input order), the k-th smallest
// times m - k, kept non-decreasing by the running maximum and capped at 1. {0.01, 0.04, 0.03}
// becomes {0.03, 0.06, 0.06}.
std::vector<double> holm_adjust(std::span<const double> p_values) {
    const std::size_t m = p_values.size();
    std::vector<std::size_t> order(m);
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto p = [&](std::size_t i) { return std::isnan(p_values[i]) ? 1.0 : p_values[i]; };
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return p(a) < p(b); });
    std::vector<double> adjusted(m);
    double running = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
        running = std::max(running, std::min(1.0, static_cast<double>(m - k) * p(order[k])));
        adjusted[order[k]] = running;
    }
    return adjusted;
}

std::vector<ColumnVerdict> test_columns(const std::vector<ColumnCounts>& columns, const Settings& settings) {
    if (!(settings.alpha > 0.0 && settings.alpha < 1.0))
        throw std::invalid_argument("alpha must lie strictly between 0 and 1");
    if (!(settings.min_tvd >= 0.0 && settings.min_tvd <= 1.0))
        throw std::invalid_argument("the smallest share of records moved must lie between 0 and 1");
    for (double bound : {settings.min_mean_shift, settings.margin, settings.min_expected})
        if (!(bound >= 0.0) || !std::isfinite(bound))
            throw std::invalid_argument(
                "the smallest mean shift, the margin and the pooling bound must be finite and at least 0");
    std::vector<ColumnVerdict> verdicts(columns.size());
    std::vector<double> p_values(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        verdicts[i].comparison = compare_counts(columns[i].reference, columns[i].payload,
                                                settings.min_expected, columns[i].ordered_cells);
        verdicts[i].mean_shift = columns[i].mean_shift;
        p_values[i] = verdicts[i].comparison.p_value;
    }
    const auto adjusted = holm_adjust(p_values);
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        auto& v = verdicts[i];
        v.p_adjusted = adjusted[i];
        v.significant = adjusted[i] < settings.alpha;
        // A NaN mean shift compares false: categorical columns decide on TVD alone.
        const double tvd = v.comparison.tvd + settings.margin * v.comparison.tvd_standard_error;
        const double shift = std::abs(v.mean_shift.shift) + settings.margin * v.mean_shift.standard_error;
        v.drift = v.significant && (tvd >= settings.min_tvd || shift >= settings.min_mean_shift);
    }
    return verdicts;
}

}  // namespace engine::batch_drift
