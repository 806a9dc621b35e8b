// The engine's category kernels for the service-side constraint types that
// are written in Python: unseen categories, per-category distributions, rare
// combinations of two categorical columns and numeric ranges. Each function
// takes pandas columns, matches them against stored category keys with the
// equality of the column's dtype, runs the engine without the GIL and, for the
// checks, marks the violating rows in the caller's result frame.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <optional>

#include "engine/masks.hpp"
#include "families/categorical_categorical/categorical_categorical.hpp"
#include "families/categorical_distribution/accepted_grid.hpp"
#include "families/categorical_distribution/categorical_distribution.hpp"
#include "families/categorical_numeric_distribution/categorical_numeric_distribution.hpp"
#include "families/numeric_range/numeric_range.hpp"
#include "host/adapters/categories.hpp"
#include "host/adapters/columns.hpp"
#include "host/adapters/constraint.hpp"
#include "host/adapters/engine_objects.hpp"
#include "host/adapters/frequent_categories.hpp"
#include "host/runtime/errors.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

using Codes = std::vector<std::int64_t>;

using Layers = std::vector<Codes>;

// Codes of the column against the keys, matched as `series == key` reads:
// one code vector per layer of keys that stand for distinct values.
Layers layers_of(nb::handle series, nb::handle keys) {
    // PyList_Check also accepts subclasses of list; any other container of keys raises a type
    // error.
    if (!PyList_Check(keys.ptr())) host::raise_incorrect_type("keys", "list", keys);
    std::vector<nb::object> key_objects;
    for (nb::handle key : keys) key_objects.push_back(nb::borrow(key));
    Layers layers = host::category_codes(series, host::sought_keys(key_objects));
    // When no layer comes back, one layer of -1 codes, one per row, is put in, so that callers may
    // always use front() and its size; a 3-row series gives {-1, -1, -1}.
    if (layers.empty()) layers.emplace_back(static_cast<std::size_t>(nb::len(series)), -1);
    return layers;
}

// The first layer: it matches every value that equals some key, and it is
// the only one when the keys are distinct (as learnt keys are).
Codes codes_of(nb::handle series, nb::handle keys) { return std::move(layers_of(series, keys).front()); }

// Marks the rows and reports whether any was marked.
bool mark(nb::handle constraint, nb::handle payload, nb::handle result_df,
          const std::vector<std::uint8_t>& marks, std::int64_t marked) {
    // With nothing marked, the result frame is left untouched and False is returned.
    if (marked == 0) return false;
    host::mark_violating_rows(constraint, payload, result_df, marks);
    return true;
}

// A stored accepted grid {"origin", "step", "ranges"}.
engine::categorical_distribution::AcceptedGrid grid_from(nb::handle accepted) {
    // Anything but a dict raises a type error; "origin" and "step" must be JSON numbers, and an
    // absent key raises from the subscript itself.
    if (!PyDict_Check(accepted.ptr()))
        host::raise_incorrect_type("accepted", "dict", accepted);
    engine::categorical_distribution::AcceptedGrid grid;
    grid.origin = host::json_number(accepted["origin"], "the accepted grid's \"origin\"");
    grid.step = host::json_number(accepted["step"], "the accepted grid's \"step\"");
    // Each stored range dictionary is converted in order into the grid's ranges.
    for (nb::handle range : accepted["ranges"]) grid.ranges.push_back(host::dict_to_range(range));
    return grid;
}

bool mark_unseen(nb::handle constraint, nb::handle payload, nb::handle result_df,
                 nb::handle column, nb::handle keys, nb::handle accepted) {
    nb::object values = payload[column];
    // Only the first layer is used, so a value that equals some key is never marked as unseen.
    const Codes codes = codes_of(values, keys);
    std::optional<engine::categorical_distribution::AcceptedGrid> grid;
    std::optional<host::ColumnView<double>> numbers;
    // The float view of the column is taken only when a grid is given, since only unmark_accepted
    // needs it.
    if (!accepted.is_none()) {
        grid = grid_from(accepted);
        numbers = host::float64_view(values);
    }
    std::vector<std::uint8_t> marks(codes.size());
    std::int64_t marked = 0;
    std::vector<std::int64_t> uncoded;
    {
        nb::gil_scoped_release release;
        // Rows whose code is -1 are marked; rows whose numbers the grid accepts are then unmarked,
        // and their count is subtracted.
        marked = engine::mark_uncoded(codes, marks);
        if (grid) marked -= engine::categorical_distribution::unmark_accepted(numbers->values, *grid, marks);
        // Listing the positions still marked lets the missing-value check below look only at those
        // rows, not at the whole column.
        uncoded = engine::marked_positions(marks);
    }
    // A missing value is no unseen category: such rows never violate.
    if (marked == 0) return false;
    // missing_at needs Python objects, so it runs after the GIL is back; with 3 marked positions
    // of which one holds a missing value, marked drops from 3 to 2.
    auto missing = host::missing_at(values, uncoded);
    for (std::size_t k = 0; k < uncoded.size(); ++k)
        if (missing.values[k]) {
            marks[static_cast<std::size_t>(uncoded[k])] = 0;
            --marked;
        }
    return mark(constraint, payload, result_df, marks, marked);
}

// The accepted grid of a numeric-discrete column's training values, or None.
nb::object accepted_grid(nb::handle values) {
    // Gives None when the engine finds no grid for the values; otherwise the grid in the same
    // {"origin", "step", "ranges"} form that grid_from reads.
    auto view = host::float64_view(values);
    std::optional<engine::categorical_distribution::AcceptedGrid> grid;
    {
        nb::gil_scoped_release release;
        grid = engine::categorical_distribution::accepted_grid(view.values);
    }
    if (!grid) return nb::none();
    nb::dict out;
    out["origin"] = grid->origin;
    out["step"] = grid->step;
    out["ranges"] = host::ranges_to_list(grid->ranges);
    return out;
}

// rows is the total that each category's share is measured against; the keys keep the order the
// host helper returns.
nb::list frequent_categories(nb::handle value_counts, std::size_t rows) {
    nb::list out;
    for (const auto& key : host::frequent_categories(value_counts, rows)) out.append(key);
    return out;
}

// One result per key, in key order, since groups is the number of keys; a key whose rows give no
// fit gets None.
nb::list group_distributions(nb::handle source, nb::handle keys, nb::handle target) {
    // Only the first layer is used, so each row is grouped under the first key it equals.
    const Codes codes = codes_of(source, keys);
    auto values = host::float64_view(target);
    const std::size_t groups = static_cast<std::size_t>(nb::len(keys));
    std::vector<std::optional<engine::DistributionFit>> fits;
    {
        nb::gil_scoped_release release;
        fits = engine::best_distributions_by_group(codes, values.values, groups);
    }
    nb::list out;
    for (const auto& fit : fits) out.append(fit ? nb::object(host::fit_to_dict(*fit)) : nb::none());
    return out;
}

bool mark_outside_intervals(nb::handle constraint, nb::handle payload, nb::handle result_df,
                            nb::handle source, nb::handle target, nb::handle keys,
                            const std::vector<double>& lower, const std::vector<double>& upper) {
    // Interval i belongs to key i, so both bound lists must have exactly one entry per key.
    if (lower.size() != static_cast<std::size_t>(nb::len(keys)) || upper.size() != lower.size())
        host::raise_with(PyExc_ValueError, "every category needs a lower and an upper bound");
    // A row equal to two keys (say 1 and 1.0) is checked against both intervals.
    const Layers layers = layers_of(payload[source], keys);
    auto values = host::float64_view(payload[target]);
    // layer_marks is scratch space reused for every layer, while marks accumulates the marks of
    // all layers.
    std::vector<std::uint8_t> marks(values.values.size(), 0), layer_marks(marks.size());
    std::int64_t marked = 0;
    {
        nb::gil_scoped_release release;
        for (const Codes& codes : layers) {
            engine::mark_outside_group_intervals(codes, values.values, lower, upper, layer_marks);
            // marked is overwritten at each merge, so the value that mark receives is the one from
            // the merge of the last layer.
            marked = engine::merge_marks(marks, layer_marks);
        }
    }
    return mark(constraint, payload, result_df, marks, marked);
}

// The rare combinations of two columns as (source key position, target key position).
nb::list rare_combinations(nb::handle source, nb::handle source_keys, nb::handle target,
                           nb::handle target_keys) {
    // Codes of the first layer only, so each row counts once, for the first key it equals on each
    // side.
    const Codes a = codes_of(source, source_keys);
    const Codes b = codes_of(target, target_keys);
    const std::size_t count_a = static_cast<std::size_t>(nb::len(source_keys));
    const std::size_t count_b = static_cast<std::size_t>(nb::len(target_keys));
    std::vector<std::uint8_t> flags;
    {
        nb::gil_scoped_release release;
        flags = engine::rare_combinations(engine::joint_counts(a, b, count_a, count_b), count_a,
                                          count_b, engine::RareRule{});
    }
    nb::list pairs;
    for (std::size_t k = 0; k < flags.size(); ++k)
        if (flags[k]) pairs.append(nb::make_tuple(k / count_b, k % count_b));
    return pairs;
}

bool mark_flagged_pairs(nb::handle constraint, nb::handle payload, nb::handle result_df,
                        nb::handle source, nb::handle source_keys, nb::handle target,
                        nb::handle target_keys, const std::vector<std::uint8_t>& flags) {
    const std::size_t count_a = static_cast<std::size_t>(nb::len(source_keys));
    const std::size_t count_b = static_cast<std::size_t>(nb::len(target_keys));
    // Two source keys and three target keys, for example, need exactly 6 flags.
    if (flags.size() != count_a * count_b)
        host::raise_with(PyExc_ValueError, "flags must have one entry per key combination");
    // A value equal to two keys takes part in the combinations of both.
    const Layers a = layers_of(payload[source], source_keys);
    const Layers b = layers_of(payload[target], target_keys);
    // Sized from the first source layer, which layers_of always provides, even when no key
    // matched.
    std::vector<std::uint8_t> marks(a.front().size(), 0), layer_marks(marks.size());
    std::int64_t marked = 0;
    {
        nb::gil_scoped_release release;
        // Every source layer is combined with every target layer: 2 source layers and 1 target
        // layer give 2 passes, each merged into marks.
        for (const Codes& codes_a : a)
            for (const Codes& codes_b : b) {
                // count_b lets the engine find the flag of a (source, target) pair in the
                // row-major layout.
                engine::mark_flagged_pairs(codes_a, codes_b, count_b, flags, layer_marks);
                marked = engine::merge_marks(marks, layer_marks);
            }
    }
    return mark(constraint, payload, result_df, marks, marked);
}

bool mark_outside_ranges(nb::handle constraint, nb::handle payload, nb::handle result_df,
                         nb::handle column, nb::handle ranges) {
    std::vector<engine::NumericRange> learnt;
    // The ranges may be any iterable of range dictionaries; a row is marked when its value lies
    // outside all of them.
    for (nb::handle range : ranges) learnt.push_back(host::dict_to_range(range));
    auto values = host::float64_view(payload[column]);
    std::vector<std::uint8_t> marks(values.values.size());
    std::int64_t marked = 0;
    {
        nb::gil_scoped_release release;
        // The engine's count of marked rows decides whether the result frame is touched at all.
        marked = engine::mark_outside_ranges(values.values, learnt, marks);
    }
    return mark(constraint, payload, result_df, marks, marked);
}

}  // namespace

NB_MODULE(_category_kernels, m) {
    m.doc() = "Category kernels behind the Python-written service constraint types.";
    // accepted may be omitted or passed as None, which skips the grid check.
    m.def("mark_unseen", &mark_unseen, "constraint"_a, "payload"_a, "result_df"_a, "column"_a,
          "keys"_a, "accepted"_a.none() = nb::none(),
          "Marks the rows whose value in column is present and equals none of the keys, but for "
          "numbers that an accepted grid (as accepted_grid returns it) accepts; True when any "
          "was marked.");
    // Its result is what mark_unseen accepts as accepted.
    m.def("accepted_grid", &accepted_grid, "values"_a,
          "The grid of a numeric-discrete column's training values on which unseen values are "
          "no alarm: {\"origin\", \"step\", \"ranges\"}, or None when there is none.");
    m.def("frequent_categories", &frequent_categories, "value_counts"_a, "rows"_a,
          "The categories of a value-counts series that cover at least the frequent-category "
          "share of the rows, as plain Python values in the series' order.");
    m.def("group_distributions", &group_distributions, "source"_a, "keys"_a, "target"_a,
          "Per key, the best distribution of the target values of the rows with that source "
          "value (far-out values removed, interval widened to the rest), or None.");
    m.def("mark_outside_intervals", &mark_outside_intervals, "constraint"_a, "payload"_a,
          "result_df"_a, "source"_a, "target"_a, "keys"_a, "lower"_a, "upper"_a,
          "Marks the rows whose target lies outside the interval of their source key.");
    m.def("rare_combinations", &rare_combinations, "source"_a, "source_keys"_a, "target"_a,
          "target_keys"_a,
          "Key position pairs of the combinations that occur less often than the family's "
          "share of their count expected under independence, where that share exceeds the "
          "family's least evidence.");
    // flags must follow the layout that rare_combinations' pairs index into: row-major over
    // (source key, target key).
    m.def("mark_flagged_pairs", &mark_flagged_pairs, "constraint"_a, "payload"_a, "result_df"_a,
          "source"_a, "source_keys"_a, "target"_a, "target_keys"_a, "flags"_a,
          "Marks the rows whose key combination is flagged (row-major flags).");
    m.def("mark_outside_ranges", &mark_outside_ranges, "constraint"_a, "payload"_a, "result_df"_a,
          "column"_a, "ranges"_a, "Marks the rows whose value lies outside every range.");
}
