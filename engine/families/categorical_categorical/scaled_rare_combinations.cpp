/*
 * Flags rare source-target category combinations in row-major order. For each pair it derives a
 * truncated expectation from the two marginal shares, the row count and the rule's proportion. A
 * pair is flagged only when that expectation lies strictly between the rule's bounds and the joint
 * count falls short of it. Sizes, row count and rule are checked before any flag is set; pairs
 * outside the bounds keep their initial 0.
 */
#include "families/categorical_categorical/scaled_rare_combinations.hpp"

#include <cmath>
#include <stdexcept>

namespace engine {

std::vector<std::uint8_t> scaled_rare_combinations(std::span<const std::int64_t> source_counts,
                                                   std::span<const std::int64_t> target_counts,
                                                   std::span<const std::int64_t> joint,
                                                   std::int64_t total_rows, ScaledRareRule rule) {
    const std::size_t ns = source_counts.size(), nt = target_counts.size();
    // joint is read at s * nt + t, so it must hold exactly one count per source-target pair.
    if (joint.size() != ns * nt) throw std::invalid_argument("joint counts need one entry per combination");
    if (total_rows <= 0) throw std::invalid_argument("total_rows must be positive");
    if (!std::isfinite(rule.proportion) || !std::isfinite(rule.lower) || !std::isfinite(rule.upper))
        throw std::invalid_argument("the rare-combination rule must be finite");
    const double n = static_cast<double>(total_rows);
    std::vector<std::uint8_t> flags(ns * nt, 0);
    for (std::size_t s = 0; s < ns; ++s) {
        const double support_s = static_cast<double>(source_counts[s]) / n;
        for (std::size_t t = 0; t < nt; ++t) {
            const double support_t = static_cast<double>(target_counts[t]) / n;
            // The same order of operations as the documented rule, then truncation.
            const double scaled = support_s * support_t * n * rule.proportion;
            const double expected = std::trunc(scaled);
            // Example with 1000 rows, proportion 0.1 and bounds 2 and 20: counts 500 and 60 give
            // 0.5 x 0.06 x 1000 x 0.1 = 3, a candidate. Count 41 gives 2.05, truncated to 2, which
            // the strict lower bound excludes.
            if (!(expected > rule.lower && expected < rule.upper)) continue;
            flags[s * nt + t] = static_cast<double>(joint[s * nt + t]) < expected;
        }
    }
    return flags;
}

}  // namespace engine
