// Sums of partial statistics records: the records of any number of chunks
// and partitions, in any order, fold into one sum per bucket column, per
// (categorical, numeric) pair and per categorical pair. The result methods
// build constraints from the sums; a partition's summary writes them back as
// records, one per column or pair. The folded records are never changed.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/runtime/errors.hpp"
#include "result_records.hpp"

namespace one_pass {
namespace nb = nanobind;

// Finds `key` in `positions` or, when it is absent, stores `next` as its position and sets
// `fresh`. Callers pass the size of their vector as `next` and append an element when `fresh` is
// set, so the position is the new element's index: with three pairs stored, a new key gets 3 and
// becomes the fourth pair. A failed lookup, such as an unhashable key, is raised as a Python
// error.
inline std::size_t position_in(nb::dict positions, nb::handle key, std::size_t next, bool& fresh) {
    PyObject* found = PyDict_GetItemWithError(positions.ptr(), key.ptr());
    if (!found && PyErr_Occurred()) throw nb::python_error();
    fresh = !found;
    if (fresh) {
        positions[key] = nb::int_(next);
        return next;
    }
    // The position was stored as a Python int, so it is cast back.
    return nb::cast<std::size_t>(nb::handle(found));
}

// The sum of the (source, target) pair that a `kind` record reports, new
// (its columns set, nothing summed yet) when no earlier record reported it.
template <typename Pair>
Pair& pair_of(nb::dict positions, std::vector<Pair>& pairs, nb::handle record, const char* kind) {
    nb::object source = member(record, kind, "source_column");
    nb::object target = member(record, kind, "target_column");
    bool fresh;
    const std::size_t p = position_in(positions, pair_key(source, target), pairs.size(), fresh);
    // The pair is appended only when fresh, so it lands at position p, the vector's former size.
    if (fresh) pairs.push_back(Pair{source, target});
    return pairs[p];
}

// ---- rows per bucket ("pellicot") ----------------------------------------

struct BucketCountSums {
    nb::dict positions;  // bucket column name -> position
    std::vector<nb::object> names;
    // Parallel to `names`, mapping bucket index to rows. Because std::map keeps its keys
    // ascending, `write` emits indices in ascending order whatever order the texts came in.
    std::vector<std::map<std::int64_t, std::int64_t>> counts;

    // Folds in one "pellicot" JSON text.
    void add(nb::handle text) {
        // The reference is released so the function-local static handle stays valid for later
        // calls.
        static nb::handle loads = nb::object(nb::module_::import_("json").attr("loads")).release();
        nb::object entries = loads(text);
        for (nb::handle entry : entries) {
            // An entry must be a dict of exactly two members, one of them "counts". A dict of any
            // other size, or one with no "counts", raises the ValueError below.
            PyObject* rows = PyDict_Check(entry.ptr()) && PyDict_GET_SIZE(entry.ptr()) == 2
                                 ? PyDict_GetItemString(entry.ptr(), "counts")
                                 : nullptr;
            if (!rows)
                host::raise_with(PyExc_ValueError,
                                 "a \"pellicot\" entry must hold the bucket column's index and \"counts\"");
            // The entry's other member is the bucket column with its index.
            PyObject *bucket_column = nullptr, *index = nullptr, *key, *value;
            Py_ssize_t next = 0;
            while (PyDict_Next(entry.ptr(), &next, &key, &value))
                if (value != rows || !PyUnicode_Check(key) || PyUnicode_CompareWithASCIIString(key, "counts") != 0) {
                    bucket_column = key;
                    index = value;
                }
            bool fresh;
            // Columns are keyed by the entry's key object, so the same bucket column from
            // different chunks or partitions folds into one map.
            const std::size_t at = position_in(positions, bucket_column, counts.size(), fresh);
            if (fresh) {
                names.push_back(nb::borrow(bucket_column));
                counts.emplace_back();
            }
            // Rows of a repeated index add up: index 2 with 5 rows, then with 3 rows, gives {2:
            // 8}.
            counts[at][count_value(index, "a bucket index")] += count_value(rows, "a bucket count");
        }
    }

    // The counts of a bucket column, or null when no record reported it.
    const std::map<std::int64_t, std::int64_t>* find(nb::handle bucket_column) const {
        // The returned pointer points into `counts`, so an `add` that reports a new column can
        // move the map and leave the pointer dangling.
        PyObject* found = PyDict_GetItemWithError(positions.ptr(), bucket_column.ptr());
        if (!found) {
            if (PyErr_Occurred()) throw nb::python_error();
            return nullptr;
        }
        return &counts[nb::cast<std::size_t>(nb::handle(found))];
    }

    // Writes one record per bucket column, in order of first report. Each record's entries are
    // dumped back to JSON text with every index written as an int.
    void write(nb::list out) const {
        static nb::handle dumps = nb::object(nb::module_::import_("json").attr("dumps")).release();
        for (std::size_t b = 0; b < names.size(); ++b) {
            nb::list entries;
            for (const auto& [index, rows] : counts[b]) {
                nb::dict entry;
                entry[names[b]] = nb::int_(index);
                entry["counts"] = nb::int_(rows);
                entries.append(entry);
            }
            nb::dict record;
            record["pellicot"] = dumps(entries);
            out.append(record);
        }
    }
};

// ---- ranges per category ("corbanel") -------------------------------------

struct RangeSum {
    // The bounds are kept as the first record gave them. A range is identified by its (min, max)
    // key, so equal bounds from different chunks share one count.
    nb::object min, max;
    std::int64_t count = 0;
};

struct CategoryRanges {
    nb::object key;
    nb::dict positions;  // (min, max) -> position in ranges
    std::vector<RangeSum> ranges;
};

struct CategoryRangePair {
    nb::object source, target;
    nb::dict positions;  // category text -> position in categories
    std::vector<CategoryRanges> categories;
    // "is_integer" of the records that saw values, and of all that carry it.
    bool seen_with_values = false, integer_with_values = true;
    bool seen = false, integer = true;

    // If some record with ranges carried the flag, the result is the AND over those records only.
    // Otherwise it is the AND over all flagged records, and false when none had the flag. For
    // example, true with ranges plus false without ranges gives true.
    bool is_integer() const { return seen_with_values ? integer_with_values : (seen && integer); }
};

inline void add_category_ranges(CategoryRangePair& pair, nb::handle record) {
    // Set only when some category of this record holds at least one range.
    bool any_range = false;
    for (auto [category, list] : dict_member(record, "corbanel", "ranges")) {
        bool fresh;
        const std::size_t c = position_in(pair.positions, category, pair.categories.size(), fresh);
        // A new category starts with no ranges and an empty position dict of its own.
        if (fresh) pair.categories.push_back({nb::borrow(category), nb::dict(), {}});
        CategoryRanges& ranges = pair.categories[c];
        for (nb::handle range : list) {
            nb::object lower = member(range, "range", "min"), upper = member(range, "range", "max");
            const std::int64_t count = count_value(member(range, "range", "count"), "a range's \"count\"");
            const std::size_t r = position_in(ranges.positions, pair_key(lower, upper), ranges.ranges.size(), fresh);
            if (fresh) ranges.ranges.push_back({lower, upper, 0});
            ranges.ranges[r].count += count;
            any_range = true;
        }
    }
    // A record without "is_integer" leaves every flag untouched, even if it had ranges.
    // PyObject_IsTrue returns -1 on error.
    PyObject* flag = PyDict_GetItemString(record.ptr(), "is_integer");
    if (!flag) return;
    const int integer = PyObject_IsTrue(flag);
    if (integer < 0) throw nb::python_error();
    pair.seen = true;
    pair.integer = pair.integer && integer;
    if (any_range) {
        pair.seen_with_values = true;
        pair.integer_with_values = pair.integer_with_values && integer;
    }
}


struct CategoryRangeSums {
    nb::dict positions;  // (source, target) -> position
    std::vector<CategoryRangePair> pairs;

    void add(nb::handle record) { add_category_ranges(pair_of(positions, pairs, record, "corbanel"), record); }

    // Categories and ranges are written in order of first report. "is_integer" is written only
    // when some folded record carried it.
    void write(nb::list out) const {
        for (const auto& pair : pairs) {
            nb::dict record, ranges;
            record["source_column"] = pair.source;
            for (const auto& category : pair.categories) {
                nb::list list;
                for (const auto& r : category.ranges) {
                    nb::dict range;
                    range["min"] = r.min;
                    range["max"] = r.max;
                    range["count"] = nb::int_(r.count);
                    list.append(range);
                }
                ranges[category.key] = list;
            }
            record["ranges"] = ranges;
            record["target_column"] = pair.target;
            if (pair.seen) record["is_integer"] = nb::bool_(pair.is_integer());
            nb::dict wrapped;
            wrapped["corbanel"] = record;
            out.append(wrapped);
        }
    }
};

// ---- value and joint counts ("kestiva") -----------------------------------

struct CountPair {
    nb::object source, target;
    nb::dict source_counts, target_counts, joint;
    std::int64_t rows = 0;
};

// Adds each count of `counts` to the total of the same value in `into`. For example, {"a": 2} plus
// {"a": 3, "b": 1} gives {"a": 5, "b": 1}.
inline void add_counts(nb::dict into, nb::dict counts, const char* what) {
    for (auto [value, count] : counts) {
        PyObject* earlier = PyDict_GetItemWithError(into.ptr(), value.ptr());
        if (!earlier && PyErr_Occurred()) throw nb::python_error();
        const std::int64_t n = count_value(count, what);
        into[value] = nb::int_(earlier ? count_value(earlier, what) + n : n);
    }
}


struct PairCountSums {
    nb::dict positions;  // (source, target) -> position
    std::vector<CountPair> pairs;

    void add(nb::handle record) {
        CountPair& pair = pair_of(positions, pairs, record, "kestiva");
        add_counts(pair.source_counts, dict_member(record, "kestiva", "src_unique_counts"), "a value count");
        add_counts(pair.target_counts, dict_member(record, "kestiva", "trgt_unique_counts"), "a value count");
        for (auto [s, counts] : dict_member(record, "kestiva", "actual_joint_counts")) {
            // Each source value must map to a dict of target value to count.
            if (!PyDict_Check(counts.ptr()))
                host::raise_with(PyExc_TypeError, "the joint counts of a source value must be a dict");
            PyObject* found = PyDict_GetItemWithError(pair.joint.ptr(), s.ptr());
            if (!found && PyErr_Occurred()) throw nb::python_error();
            // The per-source dict is created once and stored in `joint`, then filled in place, so
            // later records add to the same dict.
            nb::dict into = found ? nb::borrow<nb::dict>(found) : nb::dict();
            if (!found) pair.joint[s] = into;
            add_counts(into, nb::borrow<nb::dict>(counts), "a joint count");
        }
        // Row counts add across records, one per folded chunk or partition.
        pair.rows += count_value(member(record, "kestiva", "row_count"), "\"row_count\"");
    }

    void write(nb::list out) const {
        for (const auto& pair : pairs) {
            nb::dict record;
            record["source_column"] = pair.source;
            record["target_column"] = pair.target;
            // The stored dicts themselves go into the record, so a change to the returned records
            // changes these sums.
            record["src_unique_counts"] = pair.source_counts;
            record["trgt_unique_counts"] = pair.target_counts;
            record["actual_joint_counts"] = pair.joint;
            record["row_count"] = nb::int_(pair.rows);
            nb::dict wrapped;
            wrapped["kestiva"] = record;
            out.append(wrapped);
        }
    }
};

// ---- all kinds --------------------------------------------------------------

struct PartialSums {
    BucketCountSums buckets;
    CategoryRangeSums ranges;
    PairCountSums pairs;

    // Folds in every record of `records`, whatever its kind.
    void add_all(nb::handle records) {
        // Each kind folds into its own sums, so only the order within a kind affects the output,
        // by order of first report.
        for (const nb::object& v : records_of(records, "pellicot")) buckets.add(v);
        for (const nb::object& v : records_of(records, "corbanel")) ranges.add(v);
        for (const nb::object& v : records_of(records, "kestiva")) pairs.add(v);
    }

    // One record per bucket column, then per categorical-numeric pair, then per categorical pair.
    nb::list records() const {
        nb::list out;
        buckets.write(out);
        ranges.write(out);
        pairs.write(out);
        return out;
    }
};

}  // namespace one_pass
