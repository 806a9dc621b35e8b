// Python's truth value of an object, as `if value:` tests it.
#pragma once

#include <nanobind/nanobind.h>

namespace host {
namespace nb = nanobind;

inline bool truthy(nb::handle value) {
    const int truth = PyObject_IsTrue(value.ptr());
    if (truth < 0) throw nb::python_error();
    return truth != 0;
}

}  // namespace host
