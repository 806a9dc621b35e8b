// Classes whose state lives in the instance dictionary bind an empty C++
// struct; their initialiser only has to bring it to the ready state before
// storing attributes. host::def_init binds such an initialiser.
#pragma once

#include <nanobind/nanobind.h>

#include <utility>

namespace host {
namespace nb = nanobind;

// As Python's own initialisers do, an initialiser called on an object that
// is not an instance of its class raises TypeError before touching it (the
// instance state of a foreign object is not ours to read or write).
inline void require_instance(nb::handle self, PyTypeObject* type) {
    if (PyObject_TypeCheck(self.ptr(), type)) return;
    PyErr_Format(PyExc_TypeError, "descriptor '__init__' requires a '%.100s' object but received a '%.100s'",
                 type->tp_name, Py_TYPE(self.ptr())->tp_name);
    throw nb::python_error();
}

// Brings an instance of a bound class to the ready state; a Python subclass
// may reach the initialiser more than once, which is harmless.
inline void make_ready(nb::handle self) {
    if (!nb::inst_ready(self)) nb::inst_zero(self);
}

// Binds `init(self, args...)` as the __init__ of `cls`: it checks self and
// makes it ready first. Extra arguments (names, defaults, docstring) go to
// nanobind. Returns `cls` for chaining.
template <class Class, class... Args, class... Extra>
Class def_init(Class cls, void (*init)(nb::handle, Args...), const Extra&... extra) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    cls.def(
        "__init__",
        [type, init](nb::handle self, Args... args) {
            require_instance(self, type);
            make_ready(self);
            init(self, std::forward<Args>(args)...);
        },
        extra...);
    return cls;
}

}  // namespace host
