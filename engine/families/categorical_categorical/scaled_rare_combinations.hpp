// The batch categorical-categorical rule. Of N training rows, count(s) carry
// the source value s and count(t) the target value t. A combination's scaled
// independence expectation is
//     E(s, t) = trunc(count(s) / N x count(t) / N x N x proportion)
// and the combination is a candidate when lower < E < upper (both strict).
// A candidate is rare when it actually occurred fewer than E times; one that
// never occurred counts 0 times.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace engine {

struct ScaledRareRule {
    double proportion = 0.1;  // the share of the independence expectation
    double lower = 2.0;       // E must exceed this: enough evidence
    double upper = 0.0;       // E must stay below this (the learners pass 2 % of N)
};

// The candidates' share of N that the learners pass as upper.
inline constexpr double kRareUpperShare = 0.02;
inline constexpr double kRareLowerCount = 2.0;

// Flags per combination, row-major (source_counts.size() x target_counts.size()):
// 1 where the combination is rare. `joint` holds the actual counts in the same
// layout. Throws std::invalid_argument when the sizes disagree, total_rows is
// not positive or the rule is not finite.
std::vector<std::uint8_t> scaled_rare_combinations(std::span<const std::int64_t> source_counts,
                                                   std::span<const std::int64_t> target_counts,
                                                   std::span<const std::int64_t> joint,
                                                   std::int64_t total_rows, ScaledRareRule rule);

}  // namespace engine
