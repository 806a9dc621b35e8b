// The categorical distribution family: a categorical column is described by
// its categories and how often each occurred in training; a value never seen
// in training violates it. The family also says which categories are frequent
// enough for the two-column families to learn a rule of their own, and which
// columns hold too many distinct values to be learnt as categories.
//
// A code is a row's position in a list of known category keys; a negative
// code means the row matched none.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace engine::categorical_distribution {

// A category gets a rule of its own in the categorical-numeric families when
// it covers at least this share of the training rows (missing values
// included); a category exactly at the bound counts.
inline constexpr double kFrequentCategoryShare = 0.02;

// A categorical column is not learnt when its distinct values exceed this
// share of its rows: the default of the learner's categorical_unique_threshold.
inline constexpr double kUniqueThreshold = 0.8;

// Positions of the categories whose count is at least share x rows, in order.
std::vector<std::size_t> frequent_categories(std::span<const double> counts,
                                             std::size_t rows,
                                             double share = kFrequentCategoryShare);

// True when a column of `rows` rows with `distinct` distinct values holds too
// many categories to be learnt under the threshold.
bool too_many_categories(std::size_t distinct, std::size_t rows, double threshold);

}  // namespace engine::categorical_distribution

namespace engine {

// The learn rule's count: counts[c] = number of rows whose code is c.
// Negative codes are not counted; a code of code_count or more throws
// std::out_of_range.
std::vector<std::int64_t> count_codes(std::span<const std::int64_t> codes, std::size_t code_count);

// The check rule: out[i] = 1 where codes[i] is negative (a value no key
// matched). Returns the number of marked rows.
std::int64_t mark_uncoded(std::span<const std::int64_t> codes, std::span<std::uint8_t> out);

}  // namespace engine
