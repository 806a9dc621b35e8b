// Unseen values of a numeric-discrete column that are no alarm. Such a
// column holds few distinct numbers, mostly on a grid (whole numbers, steps of
// 0.1); a number between them that training did not happen to hold is no
// drift, while one off the grid or beyond the values is. A value is accepted
// when it lies on the grid of the training values (their smallest value plus
// a whole multiple of the largest decimal step that divides every distance
// between them) and inside a range that the numeric range family learns from
// the training values (dense pieces, ends buffered by the evidence behind them).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "families/numeric_range/numeric_range.hpp"

namespace engine::categorical_distribution {

// A grid step is looked for with at most this many decimal places.
inline constexpr int kGridDecimals = 6;

struct AcceptedGrid {
    double origin = 0.0;  // the smallest training value
    double step = 0.0;    // positive
    std::vector<NumericRange> ranges;
};

// The learn rule: the grid of the training values, or nullopt when they hold
// fewer than two distinct finite values or no step of at most kGridDecimals
// decimal places divides their distances. NaN values are ignored.
std::optional<AcceptedGrid> accepted_grid(std::span<const double> values);

// True when the value is finite, on the grid and inside one of its ranges.
bool accepts(const AcceptedGrid& grid, double value);

// The check rule: clears marks[i] where values[i] is accepted; returns the
// number of marks cleared. Throws std::invalid_argument when the lengths
// differ or the grid's step is not finite and positive.
std::int64_t unmark_accepted(std::span<const double> values, const AcceptedGrid& grid,
                             std::span<std::uint8_t> marks);

}  // namespace engine::categorical_distribution
