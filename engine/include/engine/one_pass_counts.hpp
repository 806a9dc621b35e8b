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

}  // namespace engine
