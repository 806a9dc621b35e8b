/*
 * Counting and threshold helpers for the categorical distribution family. frequent_categories and
 * too_many_categories compare counts with a share of the row count. count_codes tallies rows per
 * code for learning, and mark_uncoded flags rows whose code is negative for checking.
 */
#include "families/categorical_distribution/categorical_distribution.hpp"

#include <stdexcept>

namespace engine::categorical_distribution {

std::vector<std::size_t> frequent_categories(std::span<const double> counts,
                                             std::size_t rows, double share) {
    // With zero rows the bound is 0, so every category counts as frequent.
    const double bound = share * static_cast<double>(rows);
    std::vector<std::size_t> frequent;
    for (std::size_t i = 0; i < counts.size(); ++i)
        if (counts[i] >= bound) frequent.push_back(i);
    return frequent;
}

bool too_many_categories(std::size_t distinct, std::size_t rows, double threshold) {
    return static_cast<double>(distinct) > static_cast<double>(rows) * threshold;
}

}  // namespace engine::categorical_distribution

namespace engine {

std::vector<std::int64_t> count_codes(std::span<const std::int64_t> codes, std::size_t code_count) {
    std::vector<std::int64_t> counts(code_count, 0);
    for (std::int64_t c : codes) {
        if (c < 0) continue;
        // Negative codes are skipped first, so the unsigned cast only sees non-negative values and
        // only codes at or past code_count throw.
        if (static_cast<std::uint64_t>(c) >= code_count)
            throw std::out_of_range("category code beyond the number of categories");
        ++counts[static_cast<std::size_t>(c)];
    }
    return counts;
}

std::int64_t mark_uncoded(std::span<const std::int64_t> codes, std::span<std::uint8_t> out) {
    if (codes.size() != out.size()) throw std::invalid_argument("columns must have the same length");
    std::int64_t marked = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        out[i] = codes[i] < 0;
        marked += out[i];
    }
    return marked;
}

}  // namespace engine
