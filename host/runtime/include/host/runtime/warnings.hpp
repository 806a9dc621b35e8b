// Host warnings issued from C++.
#pragma once

#include <nanobind/nanobind.h>

namespace host {
namespace nb = nanobind;

// warnings.warn(message, category), attributed to the calling Python code. When
// the warning filters turn it into an error, that error propagates.
inline void warn(PyObject* category, const char* message) {
    if (PyErr_WarnEx(category, message, 1) != 0) throw nb::python_error();
}

}  // namespace host
