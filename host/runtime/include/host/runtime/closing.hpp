// Using a resource that must be closed after use (an HTTP session, a file),
// as a `with` block or contextlib.closing does.
#pragma once

#include <nanobind/nanobind.h>

#include <utility>

namespace host {
namespace nb = nanobind;

// Returns use(resource) and calls resource.close() afterwards, whatever
// happened; an error of close() replaces the one in flight, as in `finally`.
template <typename Use>
nb::object closing(nb::handle resource, Use&& use) {
    nb::object result;
    try {
        result = std::forward<Use>(use)(resource);
    } catch (...) {
        resource.attr("close")();
        throw;
    }
    resource.attr("close")();
    return result;
}

}  // namespace host
