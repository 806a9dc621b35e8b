// The host's exact error texts, raised from C++.
#pragma once

#include <nanobind/nanobind.h>

#include <exception>
#include <new>
#include <stdexcept>

namespace host {
namespace nb = nanobind;

// Raises TypeError "Argument 'arg' has incorrect type (expected E, got G)".
[[noreturn]] inline void raise_incorrect_type(const char* arg, const char* expected,
                                              nb::handle got) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                 arg, expected, Py_TYPE(got.ptr())->tp_name);
    throw nb::python_error();
}

// Accepts exactly `type`: None and subclasses are refused.
inline void require_exact_type(nb::handle value, PyTypeObject* type, const char* arg) {
    if (Py_TYPE(value.ptr()) != type) raise_incorrect_type(arg, type->tp_name, value);
}

// Raises `type` with no message, as Python's bare `raise NotImplementedError` does.
[[noreturn]] inline void raise_bare(PyObject* type) {
    PyErr_SetNone(type);
    throw nb::python_error();
}

[[noreturn]] inline void raise_with(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw nb::python_error();
}

// The one mapping of C++ exceptions to Python errors, the one nanobind applies
// to bound functions; used where an exception is caught outside a bound call
// (an exception that escaped a coroutine body). `unknown` is the text for a
// thrown object that is not a std::exception.
inline void set_python_error(std::exception_ptr failure, const char* unknown) {
    try {
        std::rethrow_exception(failure);
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::out_of_range& e) {
        PyErr_SetString(PyExc_IndexError, e.what());
    } catch (const std::overflow_error& e) {
        PyErr_SetString(PyExc_OverflowError, e.what());
    } catch (const std::logic_error& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, unknown);
    }
}

}  // namespace host
