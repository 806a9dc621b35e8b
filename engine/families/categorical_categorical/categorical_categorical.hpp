// The categorical-categorical family: a pair of categorical columns is
// described by the combinations of values that were rare in training although
// both values were common; a row with such a combination violates it. A code
// is a row's position in a list of known category keys; a negative code means
// the row matched none.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace engine {

// The learn rule's count: joint counts of two coded columns, row-major: joint[a * count_b + b] is the
// number of rows with codes a and b. Rows with a negative code in either
// column are not counted.
std::vector<std::int64_t> joint_counts(std::span<const std::int64_t> codes_a,
                                       std::span<const std::int64_t> codes_b, std::size_t count_a,
                                       std::size_t count_b);

// When a combination of two values counts as rare. Under independence a
// combination (a, b) is expected P(a) P(b) N times in N rows; its scaled
// expectation is proportion x that. A combination is tested when its scaled
// expectation exceeds min_expected, and rare when all three hold:
// - it occurred fewer times than its scaled expectation (less than a fifth of
//   the independent expectation, with the defaults);
// - the rows behind that are strong evidence: had the combination occurred at
//   the scaled rate, so few occurrences (or fewer) would have had a Poisson
//   chance below family_alpha / (the table's tested combinations). Over many
//   tested combinations some fall short by chance, and between correlated
//   columns many fall short of independence while still being common; both
//   would flag ordinary records;
// - it is rare among all rows: (count + 1) / (N + 1), the chance that a new
//   row holds it by the rule of succession, is at most max_share. A
//   combination that one record in a few hundred holds is no alarm, however
//   far it falls short of independence.
struct RareRule {
    double proportion = 0.2;
    double min_expected = 2.0;
    double family_alpha = 0.05;
    double max_share = 1e-3;
};

// Flags per combination of a joint-count table (row-major, count_a x count_b,
// as joint_counts returns it); the marginal counts and N come from the table
// itself. Throws std::invalid_argument when the table's size disagrees or the
// rule is out of bounds: proportion finite and positive, min_expected finite,
// family_alpha and max_share in (0, 1].
std::vector<std::uint8_t> rare_combinations(std::span<const std::int64_t> joint, std::size_t count_a,
                                            std::size_t count_b, RareRule rule);

// The check rule: out[i] = 1 where both codes of row i are known and their combination is
// flagged. Returns the number of marked rows.
std::int64_t mark_flagged_pairs(std::span<const std::int64_t> codes_a,
                                std::span<const std::int64_t> codes_b, std::size_t count_b,
                                std::span<const std::uint8_t> flags, std::span<std::uint8_t> out);

}  // namespace engine
