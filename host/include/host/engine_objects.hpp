// Conversions between engine results and their JSON-ready Python forms.
#pragma once

#include <nanobind/nanobind.h>

#include <cmath>
#include <string>
#include <vector>

#include "families/numeric_distribution/numeric_distribution.hpp"
#include "families/numeric_range/numeric_range.hpp"
#include "host/errors.hpp"

namespace host {
namespace nb = nanobind;

inline nb::dict range_to_dict(const engine::NumericRange& r) {
    nb::dict d;
    d["min"] = r.min;
    d["max"] = r.max;
    d["count"] = r.count;
    return d;
}

inline nb::list ranges_to_list(const std::vector<engine::NumericRange>& ranges) {
    nb::list out;
    for (const auto& r : ranges) out.append(range_to_dict(r));
    return out;
}

// A number stored in a JSON document, with a message that says where it was.
inline double json_number(nb::handle value, const char* what) {
    const double d = PyFloat_AsDouble(value.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s must be a number, got %.200s", what,
                     Py_TYPE(value.ptr())->tp_name);
        throw nb::python_error();
    }
    return d;
}

// A stored range {"min": ..., "max": ...}; other members are ignored.
inline engine::NumericRange dict_to_range(nb::handle range) {
    if (!PyDict_Check(range.ptr()))
        raise_with(PyExc_TypeError, "a stored range must be a dictionary with \"min\" and \"max\"");
    PyObject* lo = PyDict_GetItemString(range.ptr(), "min");
    PyObject* hi = PyDict_GetItemString(range.ptr(), "max");
    if (!lo || !hi) raise_with(PyExc_KeyError, "a stored range lacks \"min\" or \"max\"");
    return {json_number(lo, "a range's \"min\""), json_number(hi, "a range's \"max\""), 0};
}

inline nb::dict fit_to_dict(const engine::DistributionFit& fit) {
    nb::dict parameters;
    for (const auto& [name, value] : fit.parameters) parameters[name.c_str()] = value;
    nb::dict d;
    d["name"] = fit.name;
    d["parameters"] = parameters;
    d["log_likelihood"] = fit.log_likelihood;
    d["ks_statistic"] = fit.ks_statistic;
    d["tail_probability"] = fit.tail_probability;
    d["lower"] = fit.lower;
    d["upper"] = fit.upper;
    return d;
}

}  // namespace host
