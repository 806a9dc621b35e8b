#include "engine/masks.hpp"

#include <stdexcept>

namespace engine {

std::int64_t mark_outside(std::span<const double> values, double lower, double upper,
                          std::span<std::uint8_t> out) {
    if (out.size() != values.size())
        throw std::invalid_argument("output must have the length of the values");
    std::int64_t marked = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        const std::uint8_t m = (v < lower) | (v > upper);  // NaN compares false both ways
        out[i] = m;
        marked += m;
    }
    return marked;
}

}  // namespace engine
