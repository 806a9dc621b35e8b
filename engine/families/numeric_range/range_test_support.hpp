// Equality and printing of ranges for readable expectations, shared by the
// tests of the families that learn ranges.
#pragma once

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "families/numeric_range/numeric_range.hpp"

namespace engine {
// NaN never appears in a range.
inline bool operator==(const NumericRange& a, const NumericRange& b) {
    return a.min == b.min && a.max == b.max && a.count == b.count;
}
inline void PrintTo(const NumericRange& r, std::ostream* os) {
    *os << "[" << r.min << ", " << r.max << "] x" << r.count;
}
}  // namespace engine

namespace range_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Gap rules that every function taking one refuses.
inline const std::vector<engine::GapRule>& invalid_rules() {
    static const std::vector<engine::GapRule> rules = {
        {-0.1, 0.5}, {0.05, -1.0}, {kNaN, 0.5}, {0.05, kNaN}, {kInf, 0.5}, {0.05, kInf}};
    return rules;
}

}  // namespace range_test
