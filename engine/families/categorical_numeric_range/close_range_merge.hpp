// The batch categorical-numeric range rule, per category: the ranges of the
// buckets a category's rows occupied are sorted by min; a range joins the one
// being built when the gap between them is at most a threshold (a share of
// the category's whole span, rounded up for integer columns); merged ranges
// holding no more than a small share of the category's rows are dropped.
#pragma once

#include <vector>

#include "families/numeric_range/numeric_range.hpp"

namespace engine {

struct CloseRangeRule {
    double buffer = 0.1;       // the closeness threshold's share of the span
    double min_share = 0.005;  // a merged range must hold more than this share of the rows
};

// Returns the merged ranges in ascending min that hold more than
// min_share x (all rows of `ranges`). An empty list gives an empty list.
// Throws std::invalid_argument for NaN bounds.
std::vector<NumericRange> merge_close_ranges(std::vector<NumericRange> ranges, bool is_integer,
                                             CloseRangeRule rule);

}  // namespace engine
