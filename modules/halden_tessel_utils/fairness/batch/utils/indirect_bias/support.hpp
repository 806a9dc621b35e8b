// What the indirect-bias modules share: their classes of class methods (plain
// Python classes, so that a subclass may replace any one step), argument
// checks, logging through the module logger, timing, and small Spark calls.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "host/runtime/errors.hpp"
#include "host/runtime/module_globals.hpp"

namespace indirect_bias {
namespace nb = nanobind;

// A plain Python class of the module: class methods are attached to it one by one.
inline nb::object make_class(nb::module_& module, const char* name, const char* doc) {
    nb::dict namespace_;
    namespace_["__module__"] = module.attr("__name__");
    namespace_["__qualname__"] = name;
    namespace_["__doc__"] = doc;
    nb::object cls = nb::borrow(reinterpret_cast<PyObject*>(&PyType_Type))(name, nb::tuple(), namespace_);
    module.attr(name) = cls;
    return cls;
}

// Attaches `function` (first parameter: the class) as class method `name`.
template <class Function, class... Extra>
void def_classmethod(nb::handle cls, const char* name, Function&& function, const Extra&... extra) {
    nb::object method =
        nb::cpp_function(std::forward<Function>(function), nb::scope(cls), nb::name(name), extra...);
    nb::object bound = nb::borrow(reinterpret_cast<PyObject*>(&PyClassMethod_Type))(method);
    nb::setattr(cls, name, bound);
}

inline void require_dict(nb::handle value, const char* name) {
    host::require_exact_type(value, &PyDict_Type, name);
}
inline void require_list(nb::handle value, const char* name) {
    host::require_exact_type(value, &PyList_Type, name);
}
inline void require_str(nb::handle value, const char* name) {
    host::require_exact_type(value, &PyUnicode_Type, name);
}

// An argument taken as an integer: any number, converted as int() converts it.
inline nb::object require_int(nb::handle value, const char* name) {
    if (!PyNumber_Check(value.ptr()) || PyUnicode_Check(value.ptr()))
        host::raise_incorrect_type(name, "int", value);
    PyObject* number = PyNumber_Long(value.ptr());
    if (!number) throw nb::python_error();
    return nb::steal(number);
}

inline std::int64_t to_int64(nb::handle value) {
    const long long number = PyLong_AsLongLong(value.ptr());
    if (number == -1 && PyErr_Occurred()) throw nb::python_error();
    return number;
}

inline double to_double(nb::handle value) {
    const double number = PyFloat_AsDouble(value.ptr());
    if (number == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return number;
}

// Logs `format` filled with `arguments` (str.format) at INFO through `logger`.
template <class... Arguments>
void log_info(nb::handle logger, const char* format, const Arguments&... arguments) {
    logger.attr("info")(nb::str(format).format(arguments...));
}

// Wall-clock time of the fairness jobs' clock, and seconds since `start`.
inline nb::object now(const host::ModuleGlobals& globals) {
    return globals["DateUtil"].attr("current_milli_time")();
}
inline nb::object seconds_since(const host::ModuleGlobals& globals, nb::handle start) {
    return (now(globals) - start) / nb::int_(1000);
}

// Column name -> Spark type name of a data frame.
inline nb::dict column_types(nb::handle frame) {
    nb::object pairs = frame.attr("dtypes");
    return nb::borrow<nb::dict>(nb::handle(reinterpret_cast<PyObject*>(&PyDict_Type))(pairs));
}

inline bool contains(nb::handle container, nb::handle value) {
    const int found = PySequence_Contains(container.ptr(), value.ptr());
    if (found < 0) throw nb::python_error();
    return found == 1;
}

inline bool is_text_or_boolean(nb::handle type_name) {
    return type_name.equal(nb::str("string")) || type_name.equal(nb::str("boolean"));
}

// Rows of an aggregation as (key, count) pairs, collected in one job.
struct KeyCounts {
    std::vector<nb::object> keys;
    std::vector<std::int64_t> counts;
};

inline KeyCounts collect_key_counts(nb::handle aggregated) {
    KeyCounts result;
    for (nb::handle row : aggregated.attr("collect")()) {
        nb::object key = row[0];
        nb::object count = row[1];
        result.keys.push_back(key);
        result.counts.push_back(count.is_none() ? 0 : to_int64(count));
    }
    return result;
}

// Runs an engine call, turning its std::invalid_argument into ValueError.
template <class Call>
auto engine_call(Call&& call) {
    try {
        return call();
    } catch (const std::invalid_argument& error) {
        host::raise_with(PyExc_ValueError, error.what());
    }
}

}  // namespace indirect_bias
