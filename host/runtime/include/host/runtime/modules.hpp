// The Python modules the host calls into, imported on first use and kept for
// the life of the process: hot paths then skip the import machinery.
#pragma once

#include <nanobind/nanobind.h>

#include "host/runtime/interned.hpp"

namespace host {
namespace nb = nanobind;

template <Literal name>
nb::handle imported() {
    static PyObject* const module = nb::module_::import_(name.text).release().ptr();
    return module;
}

inline nb::handle pandas() { return imported<"pandas">(); }
inline nb::handle numpy() { return imported<"numpy">(); }

}  // namespace host
