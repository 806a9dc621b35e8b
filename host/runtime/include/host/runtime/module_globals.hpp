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
        if (value) return nb::borrow(value);
        if (PyErr_Occurred()) throw nb::python_error();
        return deferred(name);
    }

   private:
    // A name the module imports on first use comes from its __getattr__, as
    // reading the module attribute would give it.
    nb::object deferred(nb::handle name) const {
        nb::object loader = nb::borrow(PyDict_GetItemString(dict_, "__getattr__"));
        if (loader.is_valid()) {
            PyObject* value = PyObject_CallOneArg(loader.ptr(), name.ptr());
            if (value) return nb::steal(value);
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
            PyErr_Clear();
        }
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name.ptr());
        throw nb::python_error();
    }

    PyObject* dict_ = nullptr;
};

}  // namespace host
