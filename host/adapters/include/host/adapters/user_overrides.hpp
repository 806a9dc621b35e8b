// The user overrides of the learner ("constraint_type", "features",
// "learn_distribution_constraint", "learn_range_constraint"), read once into
// the learning plan's lookup.
#pragma once

#include <nanobind/nanobind.h>

#include <vector>

#include "host/runtime/truthy.hpp"
#include "learner/learning_plan.hpp"

namespace host {
namespace nb = nanobind;

// The id of a column name in `id_of` ({name: id}), or -1 when it is none of
// them (an unhashable name included).
inline engine::learning_plan::ColumnId column_id(nb::dict id_of, nb::handle name) {
    PyObject* found = PyDict_GetItemWithError(id_of.ptr(), name.ptr());
    if (found) return PyLong_AsLongLong(found);
    if (PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
        PyErr_Clear();
    }
    return -1;
}

// The overrides (a list of dictionaries, or None) whose "constraint_type"
// equals `kind`, in order; their feature lists as column ids.
inline engine::learning_plan::Overrides parse_overrides(nb::handle user_overrides, nb::handle kind,
                                                        nb::dict id_of) {
    engine::learning_plan::Overrides overrides;
    if (user_overrides.is_none() || !truthy(user_overrides)) return overrides;
    for (nb::handle entry : user_overrides) {
        nb::object get = entry.attr("get");
        nb::object entry_kind = get("constraint_type");
        if (PyObject_RichCompareBool(entry_kind.ptr(), kind.ptr(), Py_EQ) != 1) {
            if (PyErr_Occurred()) throw nb::python_error();
            continue;
        }
        std::vector<std::vector<engine::learning_plan::ColumnId>> features;
        for (nb::handle names : get("features", nb::list())) {
            auto& ids = features.emplace_back();
            for (nb::handle name : names) ids.push_back(column_id(id_of, name));
        }
        overrides.add(features, {truthy(get("learn_distribution_constraint", true)),
                                 truthy(get("learn_range_constraint", true))});
    }
    return overrides;
}

}  // namespace host
