// What the public-key fetches share: the failure they report.
#pragma once

#include <nanobind/nanobind.h>

#include "host/runtime/exception_chain.hpp"
#include "messages.hpp"

namespace authenticator {
namespace nb = nanobind;

// Called from a handler: an Exception becomes "Failed while getting IAM public
// keys." (the original kept as its context); anything else (a cancellation)
// goes on unchanged.
[[noreturn]] inline void fail_key_fetch(const nb::python_error& error) {
    if (!error.matches(PyExc_Exception)) throw;
    host::raise_in_context(PyExc_Exception, kKeyFetchFailed, error);
}

[[noreturn]] inline void raise_key_fetch_failed() {
    PyErr_SetString(PyExc_Exception, kKeyFetchFailed);
    throw nb::python_error();
}

}  // namespace authenticator
