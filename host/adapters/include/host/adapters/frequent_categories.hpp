// The frequent categories of a column record's value counts, as the
// categorical distribution family decides them.
#pragma once

#include <nanobind/nanobind.h>

#include <vector>

#include "families/categorical_distribution/categorical_distribution.hpp"
#include "host/adapters/columns.hpp"

namespace host {
namespace nb = nanobind;

// The categories (plain Python values, so that content stays JSON-ready) of a
// pandas value-counts series that cover at least the family's share of
// `rows`, in the series' order.
inline std::vector<nb::object> frequent_categories(nb::handle value_counts, std::size_t rows) {
    nb::object keys = value_counts.attr("index").attr("tolist")();
    auto counts = float64_view(value_counts);
    std::vector<nb::object> frequent;
    for (std::size_t i : engine::categorical_distribution::frequent_categories(counts.values, rows))
        frequent.push_back(keys[i]);
    return frequent;
}

}  // namespace host
