// Conversions between engine results and their JSON-ready Python forms.
#pragma once

#include <nanobind/nanobind.h>

#include <cmath>
#include <optional>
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

// float(value), with Python's own errors.
inline double float_of(nb::handle value) {
    PyObject* converted = PyNumber_Float(value.ptr());
    if (!converted) throw nb::python_error();
    const double d = PyFloat_AS_DOUBLE(converted);
    Py_DECREF(converted);
    return d;
}

// A stored distribution description {"name", "parameters", "tail_probability",
// "lower", "upper"}: the stored "lower" and "upper" (each converted as
// float() does) when both are there, else the family, its parameters and the
// tail probability that give the interval.
inline engine::numeric_distribution::Description description_from_dict(nb::handle distribution) {
    if (!PyDict_Check(distribution.ptr())) {
        PyErr_Format(PyExc_TypeError, "a distribution description must be a dictionary, got %.200s",
                     Py_TYPE(distribution.ptr())->tp_name);
        throw nb::python_error();
    }
    nb::dict d = nb::borrow<nb::dict>(distribution);
    engine::numeric_distribution::Description description;
    if (d.contains("lower") && d.contains("upper")) {
        description.interval = std::make_pair(float_of(d["lower"]), float_of(d["upper"]));
        return description;
    }
    if (d.contains("tail_probability"))
        description.tail_probability = json_number(d["tail_probability"], "a tail probability");
    description.name = nb::cast<std::string>(d["name"]);
    nb::object parameters = d["parameters"];
    if (!PyDict_Check(parameters.ptr()))
        raise_with(PyExc_TypeError, "a distribution's parameters must be a dictionary");
    for (auto [key, value] : nb::borrow<nb::dict>(parameters))
        description.parameters.emplace_back(nb::cast<std::string>(nb::str(key)),
                                            json_number(value, "a distribution parameter"));
    return description;
}

// The quartiles of a column's "percentiles" record ({"25": q1, "75": q3}, each
// converted as float() does), or nothing when it holds none.
inline std::optional<engine::numeric_distribution::Quartiles> quartiles_of(nb::handle percentiles) {
    const int present = PyObject_IsTrue(percentiles.ptr());
    if (present < 0) throw nb::python_error();
    if (!present) return std::nullopt;
    for (const char* key : {"25", "75"}) {
        const int has = PySequence_Contains(percentiles.ptr(), nb::str(key).ptr());
        if (has < 0) throw nb::python_error();
        if (!has) return std::nullopt;
    }
    return engine::numeric_distribution::Quartiles{float_of(percentiles["25"]),
                                                   float_of(percentiles["75"])};
}

}  // namespace host
