// The result methods of the one-pass learner: the partial statistics
// records of all partitions, in any order, merge into constraints. Counts
// add up; the merged records decide with the families' rules (close-range
// merging of categorical-numeric ranges, scaled rare combinations).
// The records handed in are never changed.
#pragma once

#include <nanobind/nanobind.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "families/categorical_categorical/scaled_rare_combinations.hpp"
#include "families/categorical_numeric_range/close_range_merge.hpp"
#include "../../batch_common.hpp"
#include "host/runtime/errors.hpp"
#include "messages.hpp"
#include "partial_sums.hpp"
#include "result_records.hpp"

namespace one_pass {
namespace nb = nanobind;
using namespace nb::literals;

// A constraint of `module`.`cls`, with its columns and the identifier of its name and columns.
inline nb::object new_constraint(const char* module, const char* cls, nb::list columns) {
    // The constraint is built with no arguments, and its id is computed afterwards from the name
    // that construction gave it and the columns just set, so columns must be assigned before
    // get_constraint_id is called.
    nb::object constraint = batch::batch_module(module).attr(cls)();
    nb::setattr(constraint, "columns", columns);
    nb::object id = batch::batch_module("util.constraint_utils")
                        .attr("get_constraint_id")("constraint_name"_a = constraint.attr("name"), "columns"_a = columns);
    nb::setattr(constraint, "id", id);
    return constraint;
}

// A one-element list holding the column name, used as the columns of a single-column constraint.
inline nb::list single(nb::handle name) {
    nb::list out;
    out.append(name);
    return out;
}

// The columns list of a pair constraint, always in the order [source, target].
inline nb::list both(nb::handle source, nb::handle target) {
    nb::list out;
    out.append(source);
    out.append(target);
    return out;
}

// A learnt two-column constraint of `module`.`cls` over (source, target):
// the two names in its attributes and content, and `key` -> `value`.
inline nb::object pair_constraint(nb::handle log, const char* module, const char* cls, nb::handle source,
                                  nb::handle target, const char* key, nb::handle value) {
    log.attr("info")(nb::str("Processing constraint for columns: {}, {}").attr("format")(source, target));
    nb::object constraint = new_constraint(module, cls, both(source, target));
    nb::setattr(constraint, "source_column", source);
    nb::setattr(constraint, "target_column", target);
    // The source, target and learnt value are written into the mapping that the constraint's
    // content attribute returns, under the same names as the attributes set just above.
    nb::object content = constraint.attr("content");
    content["source_column"] = source;
    content["target_column"] = target;
    content[key] = value;
    // Every constraint that reaches this point is marked learnt; a pair that learns nothing never
    // gets here because pair_constraints skips it.
    nb::setattr(constraint, "constraint_learned", nb::bool_(true));
    return constraint;
}

// The constraints of every pair that the `kind` records of `result` sum to,
// between the start and end log lines of the "`what` constraints" results:
// `content` gives a pair's `key` value, or nothing when the pair learns no constraint.
template <typename Sums, typename Content>
nb::list pair_constraints(nb::handle result, const char* kind, const char* what, const char* module, const char* cls,
                          const char* key, Content content) {
    nb::object log = logger();
    const std::string phase = std::string("Processing results for ") + what + " constraints: ";
    log_stamped(log, (phase + "Start, {}.").c_str());
    // The Sums type accumulates one record at a time; records_of has already dropped records
    // without a non-empty `kind` value, so partitions with nothing for this family add nothing.
    Sums sums;
    for (const nb::object& record : records_of(result, kind)) sums.add(record);
    nb::list out;
    // Pairs are visited in whatever order Sums keeps them; a content callback returning nullopt
    // drops that pair without producing a constraint.
    for (const auto& pair : sums.pairs)
        if (std::optional<nb::object> value = content(pair))
            out.append(pair_constraint(log, module, cls, pair.source, pair.target, key, *value));
    log_stamped(log, (phase + "Complete, {}.").c_str());
    return out;
}

// ---- categorical distributions ------------------------------------------

inline nb::list categorical_distributions(nb::handle self, nb::handle categorical_columns) {
    (void)self;
    nb::object log = logger();
    log_stamped(log, "Adding categorical distribution constraints: Start, {}.");
    nb::object processed_key = batch::batch_module("util.constraint_utils").attr("get_processed_key");
    nb::list out;
    // Each column record yields one constraint, even when its value_counts is empty; an empty
    // count gives an empty frequency_distribution that is still marked learnt.
    for (nb::handle column : categorical_columns) {
        nb::object name = column.attr("name");
        log.attr("info")(nb::str("Processing constraint for column: {}").attr("format")(name));
        nb::object constraint = new_constraint("constraints.categorical_distribution_constraint",
                                               "CategoricalDistributionConstraint", single(name));
        nb::dict distribution;
        nb::object counts = column.attr("value_counts");
        // A column without value_counts cannot be turned into a distribution, so it raises instead
        // of producing an empty constraint.
        if (counts.is_none()) {
            PyErr_SetObject(PyExc_ValueError, nb::str("column {!r} has no value_counts").attr("format")(name).ptr());
            throw nb::python_error();
        }
        for (auto [value, count] : nb::borrow<nb::dict>(counts.attr("to_dict")())) {
            nb::object key = processed_key(value);
            // Values with one key (3 and 3.0) add up rather than overwrite each other.
            PyObject* earlier = PyDict_GetItemWithError(distribution.ptr(), key.ptr());
            // A null result from PyDict_GetItemWithError means either that the key is absent or
            // that comparing keys failed; only the second case sets an error.
            if (!earlier && PyErr_Occurred()) throw nb::python_error();
            const std::int64_t n = count_value(count, "a category count");
            // For example, if the key already holds 4 and this value brings 3, the key is stored
            // as 7. count_value also accepts whole-number floats such as 3.0.
            distribution[key] = nb::int_(earlier ? count_value(earlier, "a category count") + n : n);
        }
        constraint.attr("content")["frequency_distribution"] = distribution;
        nb::setattr(constraint, "constraint_learned", nb::bool_(true));
        out.append(constraint);
    }
    log_stamped(log, "Adding categorical distribution constraints: Complete, {}.");
    return out;
}

// ---- numeric ranges -----------------------------------------------------

inline nb::list numeric_ranges(nb::handle self, nb::handle result, nb::handle buckets) {
    (void)self;
    nb::object log = logger();
    log_stamped(log, "Processing results for numeric range constraints: Start, {}.");
    BucketCountSums sums;
    // Bucket counts arrive under the "pellicot" kind and are summed per bucket column before the
    // buckets argument is even checked.
    for (const nb::object& text : records_of(result, "pellicot")) sums.add(text);
    std::vector<std::pair<nb::object, std::pair<nb::dict, nb::dict>>> columns;
    if (!PyDict_Check(buckets.ptr())) host::raise_incorrect_type("buckets", "dict", buckets);
    for (auto [name, bucket_list] : nb::borrow<nb::dict>(buckets)) {
        // The sums are keyed by the "<name>_buckets" column, so a numeric column named "age" looks
        // up "age_buckets".
        nb::object bucket_column = nb::str("{}_buckets").attr("format")(name);
        const auto* counts = sums.find(bucket_column);
        if (!counts) {
            log.attr("info")(nb::str("No bucket counts for column: {}; it gets no numeric range constraint")
                                 .attr("format")(name));
            continue;
        }
        // The bucket list is copied into a real list so that it can be indexed and measured,
        // whatever sequence type it was.
        nb::list bounds = nb::steal<nb::list>(PySequence_List(bucket_list.ptr()));
        if (!bounds.is_valid()) throw nb::python_error();
        nb::dict ranges, upper_bounds;
        for (const auto& [index, rows] : *counts) {
            // The indices must fit the column's own bucket list: with 3 buckets only 0, 1 and 2
            // are accepted, and anything else raises IndexError.
            if (index < 0 || index >= static_cast<std::int64_t>(nb::len(bounds))) {
                PyErr_SetObject(PyExc_IndexError,
                                nb::str("bucket index {} of numeric column {!r} is outside its {} buckets")
                                    .attr("format")(index, name, nb::len(bounds)).ptr());
                throw nb::python_error();
            }
            // Each bucket is indexed as a pair, with item 0 as its lower bound and item 1 as its
            // upper bound.
            nb::object bucket = bounds[static_cast<std::size_t>(index)];
            nb::object lower = batch::plain_value(bucket[0]);
            // Ranges are keyed by lower bound, so two buckets with the same lower bound leave only
            // the later one's row count.
            ranges[lower] = nb::int_(rows);
            // Each bucket's own upper bound makes a single occupied bucket checkable.
            upper_bounds[lower] = batch::plain_value(bucket[1]);
        }
        // Constraints are built only after every column has been validated, so a bad index in any
        // column raises before any constraint exists.
        columns.push_back({nb::borrow(name), {ranges, upper_bounds}});
    }
    nb::list out;
    for (auto& [name, stored] : columns) {
        log.attr("info")(nb::str("Processing constraint for column: {}").attr("format")(name));
        nb::object constraint = new_constraint("constraints.pellicot", "NumericRangeConstraint", single(name));
        constraint.attr("content")["ranges"] = stored.first;
        constraint.attr("content")["upper_bounds"] = stored.second;
        nb::setattr(constraint, "constraint_learned", nb::bool_(true));
        out.append(constraint);
    }
    log_stamped(log, "Processing results for numeric range constraints: Complete, {}.");
    return out;
}

// ---- categorical-numeric ranges -----------------------------------------

inline double bound_value(nb::handle value) {
    // PyFloat_AsDouble returns -1.0 both for a real -1.0 and on failure, so the error indicator is
    // what tells the two apart.
    const double d = PyFloat_AsDouble(value.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
        // The conversion error is replaced with a TypeError that shows the offending bound.
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "a range's bound must be a number, got %R", value.ptr());
        throw nb::python_error();
    }
    return d;
}

// One category's merged ranges; integer bounds stay integers.
inline nb::list merged_ranges(const CategoryRanges& category, bool is_integer) {
    std::vector<engine::NumericRange> ranges;
    bool integer_bounds = true;
    for (const auto& r : category.ranges) {
        ranges.push_back({bound_value(r.min), bound_value(r.max), r.count});
        // Integer output requires every min and max to be an exact int; a single float bound makes
        // the whole category's output floats. A category with no ranges keeps this flag true.
        integer_bounds = integer_bounds && PyLong_CheckExact(r.min.ptr()) && PyLong_CheckExact(r.max.ptr());
    }
    std::vector<engine::NumericRange> merged;
    {
        // The merge works only on plain C++ values, so the GIL is released while it runs.
        nb::gil_scoped_release release;
        merged = engine::merge_close_ranges(std::move(ranges), is_integer, {});
    }
    nb::list out;
    for (const auto& r : merged) {
        nb::dict range;
        if (integer_bounds) {
            // Merged bounds are truncated back to int64 when every input bound was an integer.
            range["min"] = nb::int_(static_cast<std::int64_t>(r.min));
            range["max"] = nb::int_(static_cast<std::int64_t>(r.max));
        } else {
            range["min"] = nb::float_(r.min);
            range["max"] = nb::float_(r.max);
        }
        range["count"] = nb::int_(r.count);
        out.append(range);
    }
    return out;
}

inline nb::list category_ranges(nb::handle self, nb::handle result) {
    (void)self;
    // The callback always returns a dict, so every pair in the sums gets a constraint, even one
    // with no categories; categories with the same key overwrite each other.
    return pair_constraints<CategoryRangeSums>(
        result, "corbanel", "categorical-numeric range", "constraints.corbanel", "CategoricalNumericRangeConstraint",
        "ranges", [](const CategoryRangePair& pair) -> std::optional<nb::object> {
            nb::dict ranges;
            for (const auto& category : pair.categories)
                ranges[category.key] = merged_ranges(category, pair.is_integer());
            return ranges;
        });
}

// ---- categorical-categorical distributions --------------------------------

// The keys of `counts`, ascending when they can be ordered, else as they came.
inline nb::list ordered_keys(nb::dict counts) {
    // The list holds the dict's keys in insertion order.
    nb::list keys = nb::steal<nb::list>(PySequence_List(counts.ptr()));
    // A failed sort, for example over mixed str and int keys, can leave the list partly reordered,
    // so the keys are read again in insertion order after the error is cleared.
    if (PyList_Sort(keys.ptr()) < 0) {
        PyErr_Clear();
        keys = nb::steal<nb::list>(PySequence_List(counts.ptr()));
    }
    return keys;
}

// The counts are taken in the order of `keys`, so position t here lines up with keys[t].
inline std::vector<std::int64_t> counts_in_order(nb::dict counts, nb::list keys) {
    std::vector<std::int64_t> out;
    for (nb::handle key : keys) out.push_back(count_value(counts[key], "a value count"));
    return out;
}

inline nb::list rare_records(const CountPair& pair) {
    nb::list out;
    // With no rows there is no expectation to scale against, so no combination is reported.
    if (pair.rows <= 0) return out;
    nb::list sources = ordered_keys(pair.source_counts), targets = ordered_keys(pair.target_counts);
    const std::vector<std::int64_t> target_counts = counts_in_order(pair.target_counts, targets);
    engine::ScaledRareRule rule;
    rule.proportion = 0.1;  // the one-pass learner's fixed share of the independence expectation
    rule.lower = engine::kRareLowerCount;
    // The upper limit is the whole part of kRareUpperShare times the pair's row count, so it grows
    // with the data.
    rule.upper = std::trunc(engine::kRareUpperShare * static_cast<double>(pair.rows));
    for (nb::handle s : sources) {
        const std::int64_t source_count = count_value(pair.source_counts[s], "a value count");
        // joint maps each source value to a dict of target counts; a source without an entry
        // counts zero for every target.
        PyObject* found = PyDict_GetItemWithError(pair.joint.ptr(), s.ptr());
        if (!found && PyErr_Occurred()) throw nb::python_error();
        // The joint counts follow the sorted target order, with 0 for a target that never appeared
        // with this source.
        std::vector<std::int64_t> joint(targets.size(), 0);
        if (found)
            for (std::size_t t = 0; t < joint.size(); ++t) {
                PyObject* n = PyDict_GetItemWithError(found, nb::handle(targets[t]).ptr());
                if (!n && PyErr_Occurred()) throw nb::python_error();
                if (n) joint[t] = count_value(n, "a joint count");
            }
        std::vector<std::uint8_t> flags;
        {
            nb::gil_scoped_release release;
            // The rule is evaluated for one source row at a time, with its single count passed as
            // a one-element span, so flags holds one entry per target.
            flags = engine::scaled_rare_combinations(std::span(&source_count, 1), target_counts, joint, pair.rows, rule);
        }
        nb::list rare;
        for (std::size_t t = 0; t < flags.size(); ++t)
            if (flags[t]) rare.append(targets[t]);
        // Source values with no rare target produce no record, so an output record always lists at
        // least one target.
        if (nb::len(rare) == 0) continue;
        if (PyList_Sort(rare.ptr()) < 0) PyErr_Clear();  // values that cannot be ordered keep their order
        nb::dict record;
        record["source_value"] = s;
        record["target_values"] = rare;
        out.append(record);
    }
    return out;
}

inline nb::list rare_combinations(nb::handle self, nb::handle result) {
    (void)self;
    // A pair without rare combinations learns no constraint.
    return pair_constraints<PairCountSums>(
        result, "kestiva", "categorical-categorical distribution", "constraints.kestiva",
        "CatCatDistributionConstraint", "rare_combinations", [](const CountPair& pair) -> std::optional<nb::object> {
            // A pair whose sources all lack rare targets yields an empty list, which becomes
            // nullopt and no constraint.
            nb::list records = rare_records(pair);
            if (nb::len(records) == 0) return std::nullopt;
            return records;
        });
}

}  // namespace one_pass
