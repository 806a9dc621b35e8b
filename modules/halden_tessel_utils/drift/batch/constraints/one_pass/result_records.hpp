// Reading the partial statistics records that the result methods merge:
// the records of one kind, and their members with messages that say which
// member of which record is wrong.
#pragma once

#include <nanobind/nanobind.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace one_pass {
namespace nb = nanobind;

// The values under `kind` of the records of `result` that hold one that is
// present and not empty, in order. Records of other kinds are passed over.
inline std::vector<nb::object> records_of(nb::handle result, const char* kind) {
    std::vector<nb::object> out;
    nb::object iterator = nb::steal(PyObject_GetIter(result.ptr()));
    if (!iterator.is_valid()) throw nb::python_error();
    while (PyObject* item = PyIter_Next(iterator.ptr())) {
        nb::object record = nb::steal(item);
        if (!PyDict_Check(item)) {
            PyErr_Format(PyExc_TypeError, "a partial statistics record must be a dict, got %.200s",
                         Py_TYPE(item)->tp_name);
            throw nb::python_error();
        }
        PyObject* value = PyDict_GetItemString(item, kind);
        if (!value) continue;
        const int truth = PyObject_IsTrue(value);
        if (truth < 0) throw nb::python_error();
        if (truth) out.push_back(nb::borrow(value));
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return out;
}

// record[key], with a KeyError that names the record's kind and the key.
inline nb::object member(nb::handle record, const char* kind, const char* key) {
    if (!PyDict_Check(record.ptr())) {
        PyErr_Format(PyExc_TypeError, "a \"%s\" record must be a dict, got %.200s", kind, Py_TYPE(record.ptr())->tp_name);
        throw nb::python_error();
    }
    PyObject* value = PyDict_GetItemString(record.ptr(), key);
    if (!value) {
        PyErr_SetObject(PyExc_KeyError, nb::str("a \"{}\" record has no \"{}\"").attr("format")(kind, key).ptr());
        throw nb::python_error();
    }
    return nb::borrow(value);
}

inline nb::dict dict_member(nb::handle record, const char* kind, const char* key) {
    nb::object value = member(record, kind, key);
    if (!PyDict_Check(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "\"%s\" of a \"%s\" record must be a dict, got %.200s", key, kind,
                     Py_TYPE(value.ptr())->tp_name);
        throw nb::python_error();
    }
    return nb::borrow<nb::dict>(value);
}

// A count: an integer, or a float holding a whole number (JSON readers may give one).
inline std::int64_t count_value(nb::handle value, const char* what) {
    if (PyFloat_Check(value.ptr())) {
        const double d = PyFloat_AS_DOUBLE(value.ptr());
        if (std::trunc(d) == d && std::fabs(d) < 9.0e18) return static_cast<std::int64_t>(d);
    } else if (!PyBool_Check(value.ptr())) {
        PyObject* integer = PyNumber_Index(value.ptr());
        if (integer) {
            const long long n = PyLong_AsLongLong(integer);
            Py_DECREF(integer);
            if (n == -1 && PyErr_Occurred()) throw nb::python_error();
            return n;
        }
        PyErr_Clear();
    }
    PyErr_Format(PyExc_TypeError, "%s must be a whole number, got %R", what, value.ptr());
    throw nb::python_error();
}

// The pair (source, target) as a tuple: distinct pairs never share a key.
inline nb::object pair_key(nb::handle source, nb::handle target) {
    return nb::steal(PyTuple_Pack(2, source.ptr(), target.ptr()));
}

}  // namespace one_pass
