// Raising one Python exception while handling another, as `raise` inside an
// `except` block does: the handled exception becomes the new one's context.
#pragma once

#include <nanobind/nanobind.h>

namespace host {
namespace nb = nanobind;

// Raises type(message) with `handled` as its __context__.
[[noreturn]] inline void raise_in_context(nb::handle type, nb::handle message,
                                          const nb::python_error& handled) {
    nb::object error = type(message);
    PyException_SetContext(error.ptr(), Py_NewRef(handled.value().ptr()));
    PyErr_SetRaisedException(error.release().ptr());
    throw nb::python_error();
}

[[noreturn]] inline void raise_in_context(nb::handle type, const char* message,
                                          const nb::python_error& handled) {
    raise_in_context(type, nb::str(message), handled);
}

}  // namespace host
