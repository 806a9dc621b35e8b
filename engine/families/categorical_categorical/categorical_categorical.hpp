// Counting over category codes: frequencies, unseen values and rare
// combinations of two categorical columns. A code is a row's position in a
// list of known category keys; a negative code means the row matched none.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace engine {

// counts[c] = number of rows whose code is c. Negative codes are not counted;
// a code of code_count or more throws std::out_of_range.
std::vector<std::int64_t> count_codes(std::span<const std::int64_t> codes, std::size_t code_count);

// out[i] = 1 where codes[i] is negative (a value no key matched). Returns the
// number of marked rows.
std::int64_t mark_uncoded(std::span<const std::int64_t> codes, std::span<std::uint8_t> out);

// Joint counts of two coded columns, row-major: joint[a * count_b + b] is the
// number of rows with codes a and b. Rows with a negative code in either
// column are not counted.
std::vector<std::int64_t> joint_counts(std::span<const std::int64_t> codes_a,
                                       std::span<const std::int64_t> codes_b, std::size_t count_a,
                                       std::size_t count_b);

// When a combination of two values counts as rare. Under independence a
// combination (a, b) is expected P(a) P(b) N times in N rows; its scaled
// expectation is proportion x that. It is rare when the scaled expectation
// exceeds min_expected (enough evidence) and the combination occurred fewer
// times than the scaled expectation.
struct RareRule {
    double proportion = 0.1;
    double min_expected = 2.0;
};

// Flags per combination of a joint-count table (row-major, count_a x count_b,
// as joint_counts returns it); the marginal counts and N come from the table
// itself. Throws std::invalid_argument when the table's size disagrees or the
// rule is not finite and positive.
std::vector<std::uint8_t> rare_combinations(std::span<const std::int64_t> joint, std::size_t count_a,
                                            std::size_t count_b, RareRule rule);

// out[i] = 1 where both codes of row i are known and their combination is
// flagged. Returns the number of marked rows.
std::int64_t mark_flagged_pairs(std::span<const std::int64_t> codes_a,
                                std::span<const std::int64_t> codes_b, std::size_t count_b,
                                std::span<const std::uint8_t> flags, std::span<std::uint8_t> out);

}  // namespace engine
