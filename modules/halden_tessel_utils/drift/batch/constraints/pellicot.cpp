// NumericRangeConstraint: the buckets of a numeric column that training rows
// occupied, with their row counts. Payload values that lie in none of the
// occupied ranges, once touching ranges are merged and widened by a buffer,
// violate it. Learnt from a Spark frame's bucket-index column; checked
// against pandas payloads.
//
// content["ranges"] maps each occupied bucket's lower bound to its rows, in
// ascending order. content["upper_bounds"] maps the same keys to each
// bucket's upper bound, so uneven buckets keep their own widths; a document
// without it (written elsewhere) gives every bucket the smallest step
// between consecutive keys.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "../batch_common.hpp"
#include "families/numeric_range/bucket_ranges.hpp"
#include "host/adapters/violation_messages.hpp"
#include "host/runtime/errors.hpp"
#include "host/runtime/instance.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

struct NumericRangeObject {};

void init(nb::handle self) {
    batch::data_constraint_class().attr("__init__")(self, batch::constraint_name("PELLICOT"),
                                                    batch::constraint_kind("SINGLE_COLUMN"));
}

// The column's splits as numbers, ascending, at least two of them.
std::vector<nb::object> splits_of(nb::handle column) {
    nb::object splits = nb::getattr(column, "splits", nb::none());
    if (splits.is_none())
        host::raise_with(PyExc_ValueError,
                         "the column has no splits: compute them first (for example with compute_columns)");
    std::vector<nb::object> out;
    for (nb::handle s : splits) out.push_back(batch::plain_value(s));
    if (out.size() < 2) host::raise_with(PyExc_ValueError, "a column's splits need at least two values");
    return out;
}

void learn_constraints(nb::handle self, nb::handle column, nb::handle training_data) {
    nb::object name = column.attr("name");
    nb::list columns;
    columns.append(name);
    nb::setattr(self, "columns", columns);
    self.attr("generate_id")();
    const std::vector<nb::object> splits = splits_of(column);
    nb::object bucket = nb::str("{}_buckets").attr("format")(name);
    if (!nb::cast<bool>(training_data.attr("columns").attr("__contains__")(bucket))) {
        PyErr_SetObject(PyExc_KeyError,
                        nb::str("the training data has no bucket column {!r}: add it with a Bucketizer "
                                "over the column's splits (add_bucket_columns)")
                            .attr("format")(bucket)
                            .ptr());
        throw nb::python_error();
    }
    // One Spark job: the counts per bucket index, collected and sorted here.
    nb::list subset;
    subset.append(bucket);
    nb::object counts;
    {
        batch::SingleJob single_job(training_data);
        counts = training_data.attr("groupBy")(bucket).attr("count")().attr("dropna")("subset"_a = subset).attr("toPandas")();
    }
    counts = counts.attr("sort_values")(bucket);
    auto indices = host::float64_view(counts[bucket]);
    auto rows = host::int64_view(counts["count"]);

    nb::dict ranges, upper_bounds;
    for (std::size_t k = 0; k < indices.values.size(); ++k) {
        const double index = indices.values[k];
        if (!(index >= 0 && index + 1 < static_cast<double>(splits.size())) || std::trunc(index) != index) {
            PyErr_Format(PyExc_IndexError, "bucket index %R of column %R is outside its %zd buckets",
                         nb::float_(index).ptr(), name.ptr(), static_cast<Py_ssize_t>(splits.size() - 1));
            throw nb::python_error();
        }
        const auto i = static_cast<std::size_t>(index);
        ranges[splits[i]] = nb::int_(rows.values[k]);
        upper_bounds[splits[i]] = splits[i + 1];
    }
    nb::object content = self.attr("content");
    content["ranges"] = ranges;
    content["upper_bounds"] = upper_bounds;
    // A column without a single value in any bucket has nothing to check against.
    nb::setattr(self, "constraint_learned", nb::bool_(nb::len(ranges) > 0));
}

// A key as a number: every key as an integer, or, when any key is a float or
// does not convert to an integer (fractional or infinite text), every key as
// a float. Floats never go through the integer pass, so a constraint checks
// the same before and after a JSON round trip, where its keys become text.
std::vector<double> numeric_keys(const std::vector<nb::object>& keys) {
    nb::handle numpy_floating = nb::module_::import_("numpy").attr("floating");
    bool as_float = std::any_of(keys.begin(), keys.end(), [&](const nb::object& k) {
        return PyFloat_Check(k.ptr()) || nb::isinstance(k, numpy_floating);
    });
    std::vector<double> out;
    if (!as_float) {
        for (const auto& key : keys) {
            PyObject* integer = PyNumber_Long(key.ptr());
            if (!integer) {
                if (!PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_OverflowError))
                    throw nb::python_error();
                PyErr_Clear();
                as_float = true;
                break;
            }
            const double d = PyLong_AsDouble(integer);
            Py_DECREF(integer);
            if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
            out.push_back(d);
        }
    }
    if (as_float) {
        out.clear();
        for (const auto& key : keys) {
            PyObject* number = PyNumber_Float(key.ptr());
            if (!number) throw nb::python_error();
            out.push_back(PyFloat_AS_DOUBLE(number));
            Py_DECREF(number);
        }
    }
    return out;
}

// The widened ranges the check tests values against.
std::vector<std::pair<double, double>> buffered_intervals(nb::handle self) {
    nb::object content = self.attr("content");
    nb::object stored = content["ranges"];
    if (!PyDict_Check(stored.ptr())) host::raise_incorrect_type("content[\"ranges\"]", "dict", stored);
    std::vector<nb::object> keys;
    std::vector<std::int64_t> counts;
    for (auto [key, count] : nb::borrow<nb::dict>(stored)) {
        keys.push_back(nb::borrow(key));
        counts.push_back(batch::as_int64(count, "a count of content[\"ranges\"]"));
    }
    const std::vector<double> lower = numeric_keys(keys);
    nb::object upper_bounds = content.attr("get")("upper_bounds");
    const bool own_widths = PyDict_Check(upper_bounds.ptr());

    std::vector<std::optional<double>> upper(keys.size());
    if (own_widths)
        for (std::size_t i = 0; i < keys.size(); ++i) {
            nb::object bound = upper_bounds.attr("get")(keys[i]);
            if (!bound.is_none()) upper[i] = batch::as_double(bound, "an upper bound of content[\"upper_bounds\"]");
        }
    nb::gil_scoped_release release;
    return engine::buffered_ranges(engine::stored_bucket_ranges(lower, counts, upper), engine::kRangeBufferFraction);
}

void check_violations(nb::handle self, nb::handle payload, nb::handle result_df) {
    nb::object id = self.attr("id");
    const auto intervals = buffered_intervals(self);
    auto values = host::float64_view(batch::payload_column(payload, self.attr("columns")[0]));
    batch::MarkerColumn column(result_df, id, values.values.size());
    {
        nb::gil_scoped_release release;
        // A row ends marked when it was not marked on entry and lies in no range.
        engine::settle_outside_marks(values.values, intervals, column.marks());
    }
    column.store();
}

nb::dict violation_info(nb::handle self) {
    nb::list described;
    for (const auto& [lo, hi] : buffered_intervals(self))
        described.append(nb::str("[{}, {}]").attr("format")(lo, hi));
    nb::list parameters;
    parameters.append(self.attr("columns")[0]);
    parameters.append(nb::str(", ").attr("join")(described));
    return nb::borrow<nb::dict>(self.attr("get_violation_info")(host::violation_code::kOutsideRanges, parameters));
}

}  // namespace

NB_MODULE(pellicot, m) {
    m.doc() = "The batch numeric range constraint.";
    nb::object base = batch::data_constraint_class();
    m.attr("DataConstraint") = base;
    m.attr("ConstraintName") = batch::constants().attr("ConstraintName");
    m.attr("ConstraintKind") = batch::constants().attr("ConstraintKind");
    m.attr("RANGE_BUFFER_FRACTION") = engine::kRangeBufferFraction;

    host::def_init(nb::class_<NumericRangeObject>(
        m, "NumericRangeConstraint", base, nb::dynamic_attr(),
        "The value buckets a numeric column occupied in training, with their row counts; payload "
        "values outside the merged, buffered ranges violate it (\"ZULDD9003E\")."), &init)
        .def("learn_constraints", &learn_constraints, "column"_a.none(), "training_data"_a.none(),
             "Learns the occupied buckets from the Spark frame's \"{}_buckets\" column (one Spark "
             "job); a column with no bucketed value stays unlearnt.")
        .def("_check_violations", &check_violations, "payload"_a.none(), "result_df"_a.none(),
             "Sets result_df[id] to True on the rows whose value lies in none of the buffered "
             "ranges (missing values included) and that were not marked on entry.")
        .def("_violation_info", &violation_info, "The \"ZULDD9003E\" record with the buffered ranges.")
        .def("to_json", &batch::constraint_json, "The constraint's JSON object.")
        .def("from_json", [](nb::handle self, nb::handle json_obj) { batch::data_constraint_class().attr("from_json")(self, json_obj); },
             "json_obj"_a.none(), "Loads the constraint from its JSON object.");
}
