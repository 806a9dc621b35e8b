// Conversions between engine results and their JSON-ready Python forms.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "families/numeric_distribution/numeric_distribution.hpp"
#include "families/numeric_range/numeric_range.hpp"
#include "host/runtime/errors.hpp"

namespace host {
namespace nb = nanobind;

inline nb::dict range_to_dict(const engine::NumericRange& r) {
    nb::dict d;
    d["min"] = r.min;
    d["max"] = r.max;
    d["count"] = r.count;
    // The training values' own ends, beyond which the bounds reach by the buffers.
    if (!std::isnan(r.observed_min)) d["observed_min"] = r.observed_min;
    if (!std::isnan(r.observed_max)) d["observed_max"] = r.observed_max;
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
    // Where each end of the interval came from: the fitted family's quantile,
    // or the training values and their buffer (when the quantile fell short).
    const auto [fitted_lower, fitted_upper] =
        engine::central_interval(fit.name, fit.parameters, fit.tail_probability);
    nb::dict from;
    from["lower"] = fit.lower == fitted_lower ? "fitted quantile" : "training values and buffer";
    from["upper"] = fit.upper == fitted_upper ? "fitted quantile" : "training values and buffer";
    d["interval_from"] = from;
    nb::list candidates;
    for (const auto& c : fit.candidates) {
        nb::dict candidate;
        candidate["name"] = c.name;
        candidate["log_likelihood"] = c.log_likelihood;
        candidate["aic"] = 4.0 - 2.0 * c.log_likelihood;  // two parameters each
        candidates.append(candidate);
    }
    nb::dict selection;
    selection["criterion"] =
        "smallest AIC (largest likelihood) among the families whose support holds every value";
    selection["candidates"] = candidates;
    selection["unfit"] = nb::cast(fit.unfit);
    d["selection"] = selection;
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

}  // namespace host
