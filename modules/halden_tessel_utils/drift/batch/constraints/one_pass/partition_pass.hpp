// The partition pass of the one-pass learner: the configuration resolved
// against the row layout once per call, then per chunk of rows the partial
// statistics records "pellicot" (rows per bucket), "corbanel" (per known
// category, the buckets its rows occupied) and "kestiva" (value and joint
// counts of a categorical column pair). Counting is the engine's.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arrow_source.hpp"
#include "chunk.hpp"
#include "engine/one_pass_counts.hpp"
#include "host/runtime/errors.hpp"
#include "host/runtime/interned.hpp"
#include "messages.hpp"
#include "partial_sums.hpp"

namespace one_pass {
namespace nb = nanobind;

[[noreturn]] inline void raise_key_error(nb::handle message) {
    PyErr_SetObject(PyExc_KeyError, message.ptr());
    throw nb::python_error();
}

// A numeric column's dtype decides "is_integer": given as a type name (Spark's
// "bigint", pandas' "int64", ...), or read from the chunk's values.
enum class IntegerKind { from_values, integer, not_integer };

struct RangeTarget {
    nb::object name;         // the numeric column
    nb::object bucket_name;  // "{}_buckets"
    bool bucket_configured = false;
    std::size_t bucket_column = 0, value_column = 0;
    std::vector<std::pair<nb::object, nb::object>> bounds;  // per bucket index
    IntegerKind kind = IntegerKind::from_values;
};

struct CategoryPlan {
    nb::object name;
    std::size_t column = 0;
    nb::object known;  // a set of the known categories
    std::vector<RangeTarget> targets;
};

struct BucketPlan {
    nb::object name;
    std::size_t column = 0;
    std::string json_name;
    IntegerKind kind = IntegerKind::from_values;  // of the bucket index
};

struct PairPlan {
    nb::object source, target;
    std::size_t source_column = 0, target_column = 0;
};

struct Plan {
    std::vector<BucketPlan> buckets;
    std::vector<CategoryPlan> categories;  // those with known categories
    std::vector<PairPlan> pairs;
    nb::object bucket_columns;
};

inline IntegerKind kind_of(nb::handle column_types, nb::handle name) {
    if (column_types.is_none()) return IntegerKind::from_values;
    nb::object type = column_types.attr("get")(name);
    if (type.is_none()) return IntegerKind::from_values;
    return nb::cast<bool>(nb::str(type).attr("__contains__")("int")) ? IntegerKind::integer
                                                                       : IntegerKind::not_integer;
}

inline std::size_t position_of(nb::dict positions, nb::handle name, const char* role) {
    PyObject* found = PyDict_GetItemWithError(positions.ptr(), name.ptr());
    if (!found) {
        if (PyErr_Occurred()) throw nb::python_error();
        raise_key_error(nb::str("{} {!r} is not among the learner's columns").attr("format")(role, name));
    }
    return nb::cast<std::size_t>(nb::handle(found));
}

// The bucket list of a numeric column: its (lower, upper) pairs.
inline std::vector<std::pair<nb::object, nb::object>> bounds_of(nb::handle buckets, nb::handle name) {
    if (!nb::cast<bool>(buckets.attr("__contains__")(name)))
        raise_key_error(nb::str("numeric column {!r} has no entry in buckets").attr("format")(name));
    std::vector<std::pair<nb::object, nb::object>> out;
    for (nb::handle bucket : buckets[name]) {
        nb::object pair = nb::steal(PySequence_Tuple(bucket.ptr()));
        if (!pair.is_valid() || PyTuple_GET_SIZE(pair.ptr()) != 2) {
            PyErr_Clear();
            PyErr_SetObject(PyExc_ValueError,
                            nb::str("bucket {} of numeric column {!r} is not a (lower, upper) pair")
                                .attr("format")(out.size(), name).ptr());
            throw nb::python_error();
        }
        out.emplace_back(nb::borrow(PyTuple_GET_ITEM(pair.ptr(), 0)), nb::borrow(PyTuple_GET_ITEM(pair.ptr(), 1)));
    }
    return out;
}

inline Plan make_plan(nb::handle learner) {
    Plan plan;
    nb::dict positions;
    std::size_t index = 0;
    for (nb::handle name : learner.attr("columns")) positions[name] = nb::int_(index++);
    nb::object column_types = nb::getattr(learner, "column_types", nb::none());
    if (!column_types.is_none() && !PyDict_Check(column_types.ptr()))
        host::raise_incorrect_type("column_types", "dict", column_types);
    nb::object json_dumps = nb::module_::import_("json").attr("dumps");
    plan.bucket_columns = learner.attr("bucket_columns");
    nb::object bucket_set = nb::steal(PySet_New(plan.bucket_columns.ptr()));
    if (!bucket_set.is_valid()) throw nb::python_error();
    for (nb::handle name : plan.bucket_columns)
        plan.buckets.push_back({nb::borrow(name), position_of(positions, name, "bucket column"),
                                nb::cast<std::string>(json_dumps(name)), kind_of(column_types, name)});
    nb::object buckets = learner.attr("buckets");
    nb::object categories = learner.attr("categorical_categories");
    for (nb::handle name : learner.attr("cat_columns")) {
        if (!nb::cast<bool>(categories.attr("__contains__")(name)))
            raise_key_error(nb::str("categorical column {!r} has no entry in categorical_categories").attr("format")(name));
        nb::object known = nb::steal(PySet_New(nb::object(categories[name]).ptr()));
        if (!known.is_valid()) throw nb::python_error();
        if (PySet_GET_SIZE(known.ptr()) == 0) continue;
        CategoryPlan category{nb::borrow(name), position_of(positions, name, "categorical column"), known, {}};
        for (nb::handle record : learner.attr("num_range_columns")) {
            RangeTarget target;
            target.name = record.attr("name");
            target.bucket_name = nb::str("{}_buckets").attr("format")(target.name);
            target.bucket_configured = PySet_Contains(bucket_set.ptr(), target.bucket_name.ptr()) == 1;
            if (target.bucket_configured) {
                target.bucket_column = position_of(positions, target.bucket_name, "bucket column");
                target.value_column = position_of(positions, target.name, "numeric column");
                target.bounds = bounds_of(buckets, target.name);
                target.kind = kind_of(column_types, target.name);
            }
            category.targets.push_back(std::move(target));
        }
        plan.categories.push_back(std::move(category));
    }
    for (nb::handle pair : learner.attr("catcat_distribution_columns")) {
        nb::object items = nb::steal(PySequence_Tuple(pair.ptr()));
        if (!items.is_valid() || PyTuple_GET_SIZE(items.ptr()) != 2) {
            PyErr_Clear();
            PyErr_SetObject(PyExc_ValueError, nb::str("catcat_distribution_columns holds {!r}, which is not a "
                                                      "(source, target) pair").attr("format")(pair).ptr());
            throw nb::python_error();
        }
        nb::object source = nb::borrow(PyTuple_GET_ITEM(items.ptr(), 0));
        nb::object target = nb::borrow(PyTuple_GET_ITEM(items.ptr(), 1));
        plan.pairs.push_back({source, target, position_of(positions, source, "source column"),
                              position_of(positions, target, "target column")});
    }
    return plan;
}

// The codes 0 .. values.size() - 1 in ascending order of their values (a
// stable sort); a TypeError names the column when two values cannot be ordered.
inline std::vector<std::int64_t> ascending_codes(const std::vector<nb::object>& values, nb::handle name) {
    std::vector<std::int64_t> order(values.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<std::int64_t>(k);
    // A merge sort stays within bounds even if a value's ordering is inconsistent.
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        const int less = PyObject_RichCompareBool(values[a].ptr(), values[b].ptr(), Py_LT);
        if (less < 0) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "column %R holds values that cannot be ordered: %.200s and %.200s",
                         name.ptr(), Py_TYPE(values[a].ptr())->tp_name, Py_TYPE(values[b].ptr())->tp_name);
            throw nb::python_error();
        }
        return less == 1;
    });
    return order;
}

// The columns of one chunk, each read at most once.
class ChunkColumns {
   public:
    explicit ChunkColumns(const ColumnSource& source) : source_(source) {}

    std::size_t size() const { return source_.size(); }

    const CategoryColumn& categories(std::size_t column, nb::handle name) {
        auto found = categories_.find(column);
        if (found == categories_.end()) found = categories_.emplace(column, source_.categories(column, name)).first;
        return found->second;
    }

    const BucketColumn& buckets(std::size_t column, nb::handle name) {
        auto found = buckets_.find(column);
        if (found == buckets_.end()) found = buckets_.emplace(column, source_.buckets(column, name)).first;
        return found->second;
    }

    bool integers(std::size_t column) {
        auto found = integers_.find(column);
        if (found == integers_.end()) found = integers_.emplace(column, source_.integers(column)).first;
        return found->second;
    }

    // The codes of a categorical column in ascending order of their values.
    const std::vector<std::int64_t>& ascending(std::size_t column, nb::handle name) {
        auto found = ascending_.find(column);
        if (found != ascending_.end()) return found->second;
        return ascending_.emplace(column, ascending_codes(categories(column, name).values, name)).first->second;
    }

   private:
    const ColumnSource& source_;
    std::map<std::size_t, bool> integers_;
    std::map<std::size_t, CategoryColumn> categories_;
    std::map<std::size_t, BucketColumn> buckets_;
    std::map<std::size_t, std::vector<std::int64_t>> ascending_;
};

inline std::string bucket_records_json(const BucketPlan& plan, const BucketColumn& column) {
    std::vector<engine::CodeCount> counts;
    {
        nb::gil_scoped_release release;
        counts = engine::count_codes(column.indices, column.bound);
    }
    const bool floating = plan.kind == IntegerKind::from_values ? column.floating : plan.kind == IntegerKind::not_integer;
    std::string text = "[";
    for (const auto& c : counts) {
        if (text.size() > 1) text += ",";
        text += "{" + plan.json_name + ":" + std::to_string(c.code) + (floating ? ".0" : "") +
                ",\"counts\":" + std::to_string(c.count) + "}";
    }
    return text + "]";
}

// A range's to_json() form; the keys are interned, as there is one range per
// (category, bucket) of every record.
inline nb::dict range_json(const std::pair<nb::object, nb::object>& bounds, std::int64_t count) {
    nb::dict range;
    nb::object rows = nb::steal(PyLong_FromLongLong(count));
    if (PyDict_SetItem(range.ptr(), host::interned<"min">().ptr(), bounds.first.ptr()) < 0 ||
        PyDict_SetItem(range.ptr(), host::interned<"max">().ptr(), bounds.second.ptr()) < 0 ||
        PyDict_SetItem(range.ptr(), host::interned<"count">().ptr(), rows.ptr()) < 0)
        throw nb::python_error();
    return range;
}

inline nb::dict category_ranges_record(const CategoryPlan& plan, const RangeTarget& target, ChunkColumns& columns) {
    nb::dict record;
    record["source_column"] = plan.name;
    nb::dict ranges;
    record["ranges"] = ranges;
    record["target_column"] = target.name;
    const CategoryColumn& categories = columns.categories(plan.column, plan.name);
    const BucketColumn& buckets = columns.buckets(target.bucket_column, target.bucket_name);
    std::vector<engine::CodePairCount> pairs;
    {
        nb::gil_scoped_release release;
        pairs = engine::count_code_pairs(categories.codes, static_cast<std::int64_t>(categories.values.size()),
                                         buckets.indices, buckets.bound);
    }
    bool any_known = false;
    int is_integer = -1;  // read once, when a known category occurs
    std::size_t p = 0;
    // pairs ascend by category code, which is the order of first appearance.
    for (std::size_t code = 0; code < categories.values.size(); ++code) {
        std::size_t end = p;
        while (end < pairs.size() && pairs[end].first == static_cast<std::int64_t>(code)) ++end;
        nb::handle value = categories.values[code];
        const int known = PySet_Contains(plan.known.ptr(), value.ptr());
        if (known < 0) throw nb::python_error();
        if (known) {
            any_known = true;
            if (is_integer < 0)
                is_integer = target.kind == IntegerKind::from_values ? columns.integers(target.value_column)
                                                                     : target.kind == IntegerKind::integer;
            nb::list list;
            for (std::size_t k = p; k < end; ++k) {
                const auto index = static_cast<std::size_t>(pairs[k].second);
                if (index >= target.bounds.size()) {
                    PyErr_SetObject(PyExc_IndexError,
                                    nb::str("bucket index {} of numeric column {!r} is outside its {} buckets")
                                        .attr("format")(index, target.name, target.bounds.size()).ptr());
                    throw nb::python_error();
                }
                list.append(range_json(target.bounds[index], pairs[k].count));
            }
            ranges[nb::str(value)] = list;
        }
        p = end;
    }
    if (any_known) record["is_integer"] = nb::bool_(is_integer == 1);
    return record;
}

inline nb::dict counts_by_value(const std::vector<nb::object>& values, const std::vector<std::int64_t>& order,
                                const std::vector<engine::CodeCount>& counts) {
    std::vector<std::int64_t> by_code(values.size(), 0);
    for (const auto& c : counts) by_code[static_cast<std::size_t>(c.code)] = c.count;
    nb::dict out;
    for (std::int64_t code : order) out[values[code]] = nb::int_(by_code[code]);
    return out;
}

inline nb::dict pair_counts_record(const PairPlan& pair, ChunkColumns& columns, std::size_t rows) {
    const CategoryColumn& source = columns.categories(pair.source_column, pair.source);
    const CategoryColumn& target = columns.categories(pair.target_column, pair.target);
    const auto& source_order = columns.ascending(pair.source_column, pair.source);
    const auto& target_order = columns.ascending(pair.target_column, pair.target);
    const auto ns = static_cast<std::int64_t>(source.values.size());
    const auto nt = static_cast<std::int64_t>(target.values.size());
    std::vector<engine::CodeCount> source_counts, target_counts;
    std::vector<engine::CodePairCount> joint;
    {
        nb::gil_scoped_release release;
        source_counts = engine::count_codes(source.codes, ns);
        target_counts = engine::count_codes(target.codes, nt);
        joint = engine::count_code_pairs(source.codes, ns, target.codes, nt);
    }
    // Per source value, its targets most frequent first (ties in order of first appearance).
    std::vector<std::vector<engine::CodePairCount>> per_source(source.values.size());
    for (const auto& j : joint) per_source[static_cast<std::size_t>(j.first)].push_back(j);
    nb::dict actual;
    for (std::int64_t s : source_order) {
        auto& targets = per_source[static_cast<std::size_t>(s)];
        std::stable_sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
        nb::dict counts;
        for (const auto& j : targets) counts[target.values[j.second]] = nb::int_(j.count);
        actual[source.values[s]] = counts;
    }
    nb::dict record;
    record["source_column"] = pair.source;
    record["target_column"] = pair.target;
    record["src_unique_counts"] = counts_by_value(source.values, source_order, source_counts);
    record["trgt_unique_counts"] = counts_by_value(target.values, target_order, target_counts);
    record["actual_joint_counts"] = actual;
    record["row_count"] = nb::int_(rows);
    return record;
}

// The records of one chunk, appended to `out` in the documented order.
inline void chunk_records(const Plan& plan, const ColumnSource& source, nb::handle log, nb::list out) {
    ChunkColumns columns(source);
    nb::object info = log.attr("info"), debug = log.attr("debug");
    info(nb::int_(columns.size()));
    log_stamped(log, "Numeric Range Constraints: Start, {}.");
    for (const auto& bucket : plan.buckets) {
        nb::dict record;
        record["pellicot"] = nb::str(bucket_records_json(bucket, columns.buckets(bucket.column, bucket.name)).c_str());
        out.append(record);
    }
    log_stamped(log, "Numeric Range Constraints: Complete, {}.");
    log_stamped(log, "Categorical-Numeric Range Constraints: Start, {}.");
    for (const auto& category : plan.categories) {
        for (const auto& target : category.targets) {
            if (!target.bucket_configured) {
                debug(nb::str("{} not found in {}").attr("format")(target.bucket_name, plan.bucket_columns));
                continue;
            }
            nb::dict record;
            record["corbanel"] = category_ranges_record(category, target, columns);
            out.append(record);
        }
    }
    log_stamped(log, "Categorical-Numeric Range Constraints: Complete, {}.");
    log_stamped(log, "Categorical-Categorical Distribution Constraints: Start, {}.");
    for (const auto& pair : plan.pairs) {
        nb::dict record;
        record["kestiva"] = pair_counts_record(pair, columns, columns.size());
        out.append(record);
    }
    log_stamped(log, "Categorical-Categorical Distribution Constraints: Complete, {}.");
}

// Collects the records of a pass's chunks: all of them in order, or, with
// `sums`, folded into the sums chunk by chunk (holding one chunk's records
// at a time). The plan is made at the first chunk, so an empty partition
// needs no valid configuration.
class ChunkRecords {
   public:
    ChunkRecords(nb::handle learner, nb::handle log, PartialSums* sums) : learner_(learner), log_(log), sums_(sums) {}

    void add(const ColumnSource& source) {
        if (!plan_) plan_ = make_plan(learner_);
        if (!sums_) {
            chunk_records(*plan_, source, log_, out_);
            return;
        }
        nb::list records;
        chunk_records(*plan_, source, log_, records);
        sums_->add_all(records);
    }

    nb::list result() const { return sums_ ? sums_->records() : out_; }

   private:
    nb::handle learner_, log_;
    PartialSums* sums_;
    std::optional<Plan> plan_;
    nb::list out_;
};

// The partition pass: records of every chunk of `data`, in order. With
// `sums`, each chunk's records are folded into them instead and dropped, so
// the pass holds one chunk's records at a time.
inline nb::list partition_records(nb::handle learner, nb::handle data, PartialSums* sums = nullptr) {
    nb::object log = logger();
    log.attr("info")("We are in partition function");
    nb::object iterator = nb::steal(PyObject_GetIter(data.ptr()));
    if (!iterator.is_valid()) throw nb::python_error();
    nb::object columns = learner.attr("columns");
    log.attr("debug")(nb::str("Columns: {}").attr("format")(columns));
    const auto width = static_cast<std::size_t>(nb::len(columns));
    nb::object pandas_na = nb::module_::import_("pandas").attr("NA");
    nb::object numpy_integer = nb::module_::import_("numpy").attr("integer");
    ChunkRecords records(learner, log, sums);
    Chunk chunk;
    std::size_t read = 0;
    while (read_chunk(iterator, width, read, chunk)) {
        read += chunk.size();
        records.add(RowSource(chunk, pandas_na.ptr(), numpy_integer.ptr()));
    }
    return records.result();
}

// The partition pass over an iterator of Arrow record batches whose columns
// are the learner's: the same records as over the rows, in chunks of 10000.
inline nb::list arrow_partition_records(nb::handle learner, nb::handle batches, PartialSums* sums = nullptr) {
    nb::object log = logger();
    log.attr("info")("We are in partition function");
    nb::object columns = learner.attr("columns");
    log.attr("debug")(nb::str("Columns: {}").attr("format")(columns));
    ChunkRecords records(learner, log, sums);
    for_each_arrow_chunk(batches, columns, [&](nb::handle table) { records.add(ArrowSource(table)); });
    return records.result();
}

// The partition pass with its chunks' records summed: one record per bucket
// column, per categorical-numeric pair and per categorical pair, however
// many rows the partition holds. The result methods take these as they take
// the pass's own records and learn the same constraints.
inline nb::list partition_summary(nb::handle learner, nb::handle data) {
    PartialSums sums;
    return partition_records(learner, data, &sums);
}

}  // namespace one_pass
