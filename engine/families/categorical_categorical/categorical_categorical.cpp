/*
 * Counts how often each pair of category codes occurs in two columns, picks from that table the
 * pairs to flag as rare, and marks the rows that hold a flagged pair. joint_counts builds the
 * row-major table; rare_combinations derives its margins and row total from that table alone and
 * returns flags indexed the same way; mark_flagged_pairs reads those flags with the same count_b.
 * Rows with a negative code on either side are skipped both when counting and when marking.
 */
#include "families/categorical_categorical/categorical_categorical.hpp"

#include <boost/math/special_functions/gamma.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace engine {
namespace {

void check_same_length(std::size_t a, std::size_t b) {
    if (a != b) throw std::invalid_argument("columns must have the same length");
}

// The unsigned cast turns a negative code into a huge value, so one comparison rejects both signs
// of bad code; both callers skip negative codes first, so here it throws only for codes at or
// beyond code_count.
std::size_t checked_code(std::int64_t code, std::size_t code_count) {
    if (static_cast<std::uint64_t>(code) >= code_count)
        throw std::out_of_range("category code beyond the number of categories");
    return static_cast<std::size_t>(code);
}

}  // namespace

std::vector<std::int64_t> joint_counts(std::span<const std::int64_t> codes_a,
                                       std::span<const std::int64_t> codes_b, std::size_t count_a,
                                       std::size_t count_b) {
    check_same_length(codes_a.size(), codes_b.size());
    // Checks that count_a * count_b fits in size_t before it sizes the table; a count_b of 0 gives
    // an empty table.
    if (count_b != 0 && count_a > SIZE_MAX / count_b)
        throw std::invalid_argument("too many category combinations");
    std::vector<std::int64_t> joint(count_a * count_b, 0);
    for (std::size_t i = 0; i < codes_a.size(); ++i) {
        if (codes_a[i] < 0 || codes_b[i] < 0) continue;
        ++joint[checked_code(codes_a[i], count_a) * count_b + checked_code(codes_b[i], count_b)];
    }
    return joint;
}

std::vector<std::uint8_t> rare_combinations(std::span<const std::int64_t> joint, std::size_t count_a,
                                            std::size_t count_b, RareRule rule) {
    if (joint.size() != count_a * count_b)
        throw std::invalid_argument("joint counts must have one entry per combination");
    const auto in_unit = [](double p) { return p > 0.0 && p <= 1.0; };
    // The negated comparisons make a NaN proportion fail too, and in_unit is false for NaN.
    if (!(rule.proportion > 0.0) || !std::isfinite(rule.proportion) ||
        !std::isfinite(rule.min_expected) || !in_unit(rule.family_alpha) || !in_unit(rule.max_share))
        throw std::invalid_argument("the rare-combination rule must be finite and positive");
    std::vector<double> margin_a(count_a, 0.0), margin_b(count_b, 0.0);
    double rows = 0.0;
    for (std::size_t a = 0; a < count_a; ++a)
        for (std::size_t b = 0; b < count_b; ++b) {
            const auto n = static_cast<double>(joint[a * count_b + b]);
            margin_a[a] += n;
            margin_b[b] += n;
            rows += n;
        }
    std::vector<std::uint8_t> flags(joint.size(), 0);
    // Without counted rows every margin is zero and the expectation below would divide by zero, so
    // every flag stays 0.
    if (rows == 0.0) return flags;
    // Scaled expectation proportion x P(a) P(b) N = proportion x margin_a margin_b / N.
    const auto scaled = [&](std::size_t a, std::size_t b) {
        return margin_a[a] * margin_b[b] / rows * rule.proportion;
    };
    // The per-cell level is family_alpha split over the tested cells, floored at one cell.
    // Example: a 2 x 2 table with margins 500/500 of 1000 rows and proportion 0.1 expects 25 per
    // cell, all four pass min_expected 2, so the level is 0.05 / 4 = 0.0125.
    double tested = 0.0;
    for (std::size_t a = 0; a < count_a; ++a)
        for (std::size_t b = 0; b < count_b; ++b) tested += scaled(a, b) > rule.min_expected;
    const double level = rule.family_alpha / std::max(tested, 1.0);
    for (std::size_t a = 0; a < count_a; ++a)
        for (std::size_t b = 0; b < count_b; ++b) {
            const double expected = scaled(a, b);
            const std::size_t k = a * count_b + b;
            const auto count = static_cast<double>(joint[k]);
            // Only tested cells that fall short of their scaled expectation can be rare.
            if (!(expected > rule.min_expected && count < expected)) continue;
            // Example: 10 of 1000 rows gives 11 / 1001, about 0.011, above the default max_share
            // of 1e-3, so the cell stays unflagged.
            if ((count + 1.0) / (rows + 1.0) > rule.max_share) continue;
            // P(X <= count) for X ~ Poisson(expected): the regularised upper gamma Q(count + 1, expected).
            flags[k] = boost::math::gamma_q(count + 1.0, expected) < level;
        }
    return flags;
}

std::int64_t mark_flagged_pairs(std::span<const std::int64_t> codes_a,
                                std::span<const std::int64_t> codes_b, std::size_t count_b,
                                std::span<const std::uint8_t> flags, std::span<std::uint8_t> out) {
    check_same_length(codes_a.size(), codes_b.size());
    check_same_length(codes_a.size(), out.size());
    // With count_b 0 only an empty flag table is accepted, avoiding a division by zero; otherwise
    // its length must be a multiple of count_b so that count_a can be recovered from it.
    if (count_b == 0 ? !flags.empty() : flags.size() % count_b != 0)
        throw std::invalid_argument("flags must have one entry per combination");
    const std::size_t count_a = count_b == 0 ? 0 : flags.size() / count_b;
    std::int64_t marked = 0;
    for (std::size_t i = 0; i < codes_a.size(); ++i) {
        // Reset first so a row skipped for a negative code ends as 0 instead of keeping what out
        // held.
        out[i] = 0;
        if (codes_a[i] < 0 || codes_b[i] < 0) continue;
        out[i] = flags[checked_code(codes_a[i], count_a) * count_b + checked_code(codes_b[i], count_b)];
        marked += out[i];
    }
    return marked;
}

}  // namespace engine
