// What the batch constraint modules share: the imports of the batch
// vocabulary, the base class, the constraint JSON object and reading and
// writing the boolean marker column of a result frame.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/adapters/categories.hpp"
#include "host/adapters/columns.hpp"
#include "host/runtime/errors.hpp"
#include "host/runtime/truthy.hpp"

namespace batch {
namespace nb = nanobind;
using namespace nb::literals;

inline nb::module_ batch_module(const char* dotted) {
    return nb::module_::import_((std::string("halden_tessel_utils.drift.batch.") + dotted).c_str());
}
inline nb::object constants() { return batch_module("util.constants"); }
inline nb::object constraint_name(const char* member) { return constants().attr("ConstraintName").attr(member); }
inline nb::object constraint_kind(const char* member) { return constants().attr("ConstraintKind").attr(member); }
inline nb::object data_constraint_class() { return batch_module("constraints.stelvane").attr("DataConstraint"); }

// The constraint JSON object: "name", "id", "kind", "columns", "content".
inline nb::dict constraint_json(nb::handle self) {
    nb::dict json;
    json["name"] = self.attr("name").attr("value");
    json["id"] = self.attr("id");
    json["kind"] = self.attr("kind").attr("value");
    json["columns"] = self.attr("columns");
    json["content"] = self.attr("content");
    return json;
}

// The payload column a constraint reads, with a message naming it when absent.
inline nb::object payload_column(nb::handle payload, nb::handle name) {
    if (!host::truthy(payload.attr("columns").attr("__contains__")(name))) {
        PyErr_SetObject(PyExc_KeyError,
                        nb::str("the payload has no column {!r}").attr("format")(name).ptr());
        throw nb::python_error();
    }
    return payload[name];
}

// The marker column result_df[id] as bytes; it must have one entry per payload row.
inline std::vector<std::uint8_t> read_marks(nb::handle result_df, nb::handle id, std::size_t rows) {
    nb::object column = result_df[id];
    auto view = host::detail::view_as<bool>(column.attr("to_numpy")("dtype"_a = "bool"));
    if (view.values.size() != rows)
        host::raise_with(PyExc_ValueError, "result_df must have one row per payload row");
    return {view.values.begin(), view.values.end()};
}

// result_df[id] = the marks, a boolean column in result_df's row order.
inline void write_marks(nb::handle result_df, nb::handle id, std::vector<std::uint8_t> marks) {
    // pandas takes a frame that few references reach for a temporary and
    // warns of chained assignment; a caller's frame has more.
    nb::object refs[] = {nb::borrow(result_df), nb::borrow(result_df)};
    result_df[id] = host::bool_array(std::move(marks));
}

// The array that holds result_df[id] when the marks can be written in place:
// a plain numpy bool array of the frame's own that no other frame, series or
// view refers to (pandas' reference tracking says so); otherwise an invalid
// object. This reads pandas internals (pinned 2.2): anything unexpected means
// "not in place".
inline nb::object own_bool_array(nb::handle result_df, nb::handle id) {
    try {
        nb::object loc = result_df.attr("columns").attr("get_loc")(id);
        if (!PyLong_CheckExact(loc.ptr())) return {};  // a repeated column name
        nb::object manager = result_df.attr("_mgr");
        if (!host::truthy(manager.attr("_has_no_reference")(loc))) return {};
        nb::object values = manager.attr("iget_values")(loc);
        if (!nb::isinstance<nb::ndarray<bool, nb::ndim<1>, nb::c_contig, nb::device::cpu>>(values)) return {};
        if (!host::truthy(values.attr("flags").attr("writeable"))) return {};
        return values;
    } catch (nb::python_error&) {
        return {};  // the plain road reports what is wrong
    }
}

// The marks of the marker column result_df[id], one per payload row, settled
// where they lie when the frame allows (own_bool_array), else in a copy that
// `store` sets back once.
class MarkerColumn {
public:
    MarkerColumn(nb::handle result_df, nb::handle id, std::size_t rows)
        : frame_(nb::borrow(result_df)), id_(nb::borrow(id)), array_(own_bool_array(result_df, id)) {
        if (array_.is_valid()) {
            auto own = nb::cast<nb::ndarray<bool, nb::ndim<1>, nb::c_contig, nb::device::cpu>>(array_);
            if (own.shape(0) != rows)
                host::raise_with(PyExc_ValueError, "result_df must have one row per payload row");
            marks_ = {reinterpret_cast<std::uint8_t*>(own.data()), rows};
        } else {
            copy_ = read_marks(result_df, id, rows);
            marks_ = copy_;
        }
    }

    std::span<std::uint8_t> marks() { return marks_; }

    void store() {
        if (!array_.is_valid()) write_marks(frame_, id_, std::move(copy_));
    }

private:
    nb::object frame_, id_, array_;  // array_ keeps marks_ alive when in place
    std::vector<std::uint8_t> copy_;
    std::span<std::uint8_t> marks_;
};

}  // namespace batch

namespace batch {

// float(value), with a message naming `what` when it is not a number.
inline double as_double(nb::handle value, const char* what) {
    PyObject* number = PyNumber_Float(value.ptr());
    if (!number) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s must be a number, got %.200s", what, Py_TYPE(value.ptr())->tp_name);
        throw nb::python_error();
    }
    const double d = PyFloat_AS_DOUBLE(number);
    Py_DECREF(number);
    return d;
}

// int(value) as a 64-bit integer, with a message naming `what` when it is none.
inline std::int64_t as_int64(nb::handle value, const char* what) {
    PyObject* integer = PyNumber_Long(value.ptr());
    if (!integer) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s must be an integer, got %.200s", what, Py_TYPE(value.ptr())->tp_name);
        throw nb::python_error();
    }
    const long long n = PyLong_AsLongLong(integer);
    Py_DECREF(integer);
    if (n == -1 && PyErr_Occurred()) throw nb::python_error();
    return n;
}

// The text form of a value, str(value).
inline nb::str text_of(nb::handle value) {
    PyObject* text = PyObject_Str(value.ptr());
    if (!text) throw nb::python_error();
    return nb::steal<nb::str>(text);
}

// A number as JSON stores it: numpy scalars become the Python value.
inline nb::object plain_value(nb::handle value) {
    nb::handle numpy_scalar = nb::module_::import_("numpy").attr("generic");
    if (nb::isinstance(value, numpy_scalar)) return value.attr("item")();
    return nb::borrow(value);
}

// codes[i] = the position in `keys` of the first key that element i equals
// (pandas' `series == key`), or -1.
inline std::vector<std::int64_t> first_codes(nb::handle series, const std::vector<nb::object>& keys) {
    auto layers = host::category_codes(series, host::sought_keys(keys));
    // The first layer holds the first of every group of equal keys.
    if (layers.empty()) return std::vector<std::int64_t>(static_cast<std::size_t>(nb::len(series)), -1);
    return std::move(layers.front());
}

}  // namespace batch

namespace batch {

// Within its lifetime, aggregations of the frame's Spark session run as one
// job each: adaptive query execution, which runs a grouped count's shuffle
// as a job of its own, is off, and the session's setting comes back after
// (as util/spark_jobs.py does for the Python learners).
class SingleJob {
public:
    explicit SingleJob(nb::handle frame) : conf_(frame.attr("sparkSession").attr("conf")) {
        before_ = conf_.attr("get")(kAdaptive, nb::none());
        conf_.attr("set")(kAdaptive, "false");
    }
    ~SingleJob() {
        // Restoring must not throw from a destructor; an error is reported as unraisable.
        PyObject *type, *value, *trace;
        PyErr_Fetch(&type, &value, &trace);
        PyObject* result = before_.is_none()
                               ? PyObject_CallMethod(conf_.ptr(), "unset", "s", kAdaptive)
                               : PyObject_CallMethod(conf_.ptr(), "set", "sO", kAdaptive, before_.ptr());
        if (!result) PyErr_WriteUnraisable(conf_.ptr());
        Py_XDECREF(result);
        PyErr_Restore(type, value, trace);
    }
    SingleJob(const SingleJob&) = delete;
    SingleJob& operator=(const SingleJob&) = delete;

private:
    static constexpr const char* kAdaptive = "spark.sql.adaptive.enabled";
    nb::object conf_;
    nb::object before_;
};

}  // namespace batch
