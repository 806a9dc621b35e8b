// A module's globals read at call time, as Python code reads them, so that a
// caller may replace one (a path constant, a decorated function) and the
// module's own code sees the replacement.
#pragma once

#include <nanobind/nanobind.h>

namespace host {
namespace nb = nanobind;

class ModuleGlobals {
   public:
    // Called once from the module's initialiser; the module lives as long
    // as the process, so its dictionary is kept without being released.
    void bind(nb::module_ module) { dict_ = Py_NewRef(PyModule_GetDict(module.ptr())); }

    nb::object operator[](const char* name) const {
        return (*this)[nb::str(name)];
    }

    // With an interned name (host::interned), for hot paths.
    nb::object operator[](nb::handle name) const {
        PyObject* value = PyDict_GetItemWithError(dict_, name.ptr());
        if (!value) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_NameError, "name '%U' is not defined", name.ptr());
            throw nb::python_error();
        }
        return nb::borrow(value);
    }

   private:
    PyObject* dict_ = nullptr;
};

}  // namespace host
