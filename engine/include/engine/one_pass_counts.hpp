// Counting kernels of the one-pass batch learner's partition pass. A chunk's
// columns arrive as integer codes (a category's position among the chunk's
// distinct values, or a bucket index; -1 for a missing value) and leave as
// row counts per code or per pair of codes, missing values counted nowhere.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace engine {

struct CodeCount {
    std::int64_t code;
    std::int64_t count;
};

struct CodePairCount {
    std::int64_t first;
    std::int64_t second;
    std::int64_t count;
};

// Rows per non-negative code, ascending by code; codes with no row are left
// out. `code_bound` exceeds every code (a dense table is used when it is
// small, a sort otherwise). Throws std::invalid_argument for a code at or
// beyond the bound.
std::vector<CodeCount> count_codes(std::span<const std::int64_t> codes, std::int64_t code_bound);

// Rows per pair (first[i], second[i]) where both codes are non-negative,
// ascending by first, then second. Throws std::invalid_argument when the two
// columns differ in length or a code is at or beyond its bound.
std::vector<CodePairCount> count_code_pairs(std::span<const std::int64_t> first, std::int64_t first_bound,
                                            std::span<const std::int64_t> second, std::int64_t second_bound);

// Packed codes: several small codes travel as one non-negative integer,
// field f of a word being (word / multiplier_f) % radix_f, where field value
// 0 stands for a missing value and v for code v - 1.

// Field (multiplier, radix) of every word as codes (-1 where missing) into
// `out`, which has the words' length. Throws std::invalid_argument for a
// negative word, a multiplier or radix below 1, or lengths that differ.
void unpack_field(std::span<const std::int64_t> words, std::int64_t multiplier, std::int64_t radix,
                  std::span<std::int64_t> out);

// Replaces each non-negative code c by mapping[c]. Returns false, at the
// first code at or beyond the mapping's size, when there is one.
bool map_codes(std::span<std::int64_t> codes, std::span<const std::int64_t> mapping);

// Adds each row with a non-negative code to table[code]. Throws
// std::invalid_argument for a code at or beyond the table's size.
void add_code_counts(std::span<const std::int64_t> codes, std::span<std::int64_t> table);

// Adds each row whose two codes are non-negative to
// table[first * second_bound + second]. Throws std::invalid_argument when the
// columns differ in length or a code lies outside the table.
void add_code_pair_counts(std::span<const std::int64_t> first, std::span<const std::int64_t> second,
                          std::int64_t second_bound, std::span<std::int64_t> table);

// Appends to `order` every non-negative code that `seen` has not marked, in
// the order the codes come, and marks it: the codes in order of first
// appearance over any number of calls. Throws std::invalid_argument for a
// code at or beyond the size of `seen`.
void note_first_appearances(std::span<const std::int64_t> codes, std::span<unsigned char> seen,
                            std::vector<std::int64_t>& order);

}  // namespace engine
