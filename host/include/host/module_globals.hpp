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
        PyObject* value = PyDict_GetItemString(dict_, name);
        if (!value) {
            PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
            throw nb::python_error();
        }
        return nb::borrow(value);
    }

   private:
    PyObject* dict_ = nullptr;
};

}  // namespace host
