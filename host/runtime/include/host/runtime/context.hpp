// Python's `with` statement, from C++.
#pragma once

#include <nanobind/nanobind.h>

#include <utility>

namespace host {
namespace nb = nanobind;

// Runs body(entered) inside `with manager as entered:`. A Python error is
// handed to __exit__ (so, e.g., a tar writer does not write its end blocks
// after a failure) and then propagates; a normal exit calls __exit__(None, None, None).
template <class Body>
auto with_context(nb::handle manager, Body&& body) {
    nb::object entered = manager.attr("__enter__")();
    try {
        auto result = std::forward<Body>(body)(entered);
        manager.attr("__exit__")(nb::none(), nb::none(), nb::none());
        return result;
    } catch (nb::python_error& error) {
        nb::object traceback = error.traceback();  // null for errors raised in C code
        manager.attr("__exit__")(error.type(), error.value(), traceback.is_valid() ? traceback : nb::none());
        throw;
    }
}

}  // namespace host
