// Classes whose state lives in the instance dictionary bind an empty C++
// struct; their initialiser only has to bring it to the ready state before
// storing attributes. host::def_init binds such an initialiser.
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>
#include <utility>

namespace host {
namespace nb = nanobind;

// A loaded constraint's members from its JSON "content": each named attribute
// set to content.get(name) (None when the document lacks it).
inline void adopt_members(nb::handle self, nb::handle content, std::initializer_list<const char*> names) {
    nb::object get = content.attr("get");
    for (const char* name : names) nb::setattr(self, name, get(name));
}

// A two-column constraint learning a pair: "source_column", "target_column"
// and "columns" set from the two column records' names, which it returns.
inline std::pair<nb::object, nb::object> adopt_pair_columns(nb::handle self, nb::handle source_column,
                                                            nb::handle target_column) {
    nb::object source = source_column.attr("name");
    nb::object target = target_column.attr("name");
    nb::setattr(self, "source_column", source);
    nb::setattr(self, "target_column", target);
    nb::list columns;
    columns.append(source);
    columns.append(target);
    nb::setattr(self, "columns", columns);
    return {source, target};
}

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
