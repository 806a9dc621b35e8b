/*
 * Splits values into groups by their codes in two passes. The first pass checks each code and
 * counts each group's size, so the second can fill vectors reserved to their exact size. Negative
 * codes and NaN values are left out, and each group keeps input order.
 */
#include "engine/grouping.hpp"

#include <cmath>
#include <stdexcept>

namespace engine {

std::vector<std::vector<double>> group_values(std::span<const std::int64_t> codes,
                                              std::span<const double> values,
                                              std::size_t group_count) {
    if (codes.size() != values.size())
        throw std::invalid_argument("codes and values must have the same length");
    std::vector<std::size_t> sizes(group_count, 0);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] < 0) continue;
        // A code beyond the groups is the caller's error, whatever the value.
        if (static_cast<std::uint64_t>(codes[i]) >= group_count)
            throw std::out_of_range("group code beyond the number of groups");
        if (std::isnan(values[i])) continue;
        ++sizes[static_cast<std::size_t>(codes[i])];
    }
    std::vector<std::vector<double>> groups(group_count);
    for (std::size_t g = 0; g < group_count; ++g) groups[g].reserve(sizes[g]);
    for (std::size_t i = 0; i < codes.size(); ++i)
        if (codes[i] >= 0 && !std::isnan(values[i]))
            groups[static_cast<std::size_t>(codes[i])].push_back(values[i]);
    return groups;
}

}  // namespace engine
