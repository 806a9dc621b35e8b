// Coroutine functions: host::def_coroutine binds a C++ coroutine body as a
// function or method whose calls give coroutine objects. nanobind parses the
// arguments; a thin wrapper type makes the result a coroutine function to the
// host: it carries the inspect module's coroutine mark in its __dict__ (which
// nanobind functions lack), binds to instances like a Python function and
// keeps __name__, __qualname__, __module__ and __doc__. Included by
// host/runtime/coroutine.hpp.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <type_traits>
#include <utility>

#include "host/runtime/coroutine.hpp"

namespace host {
namespace coroutine_detail {

struct FunctionObject {
    PyObject_HEAD
    PyObject* function;  // the nanobind function that starts a body
    PyObject* dict;
    vectorcallfunc vectorcall;
};

inline FunctionObject* as_function(PyObject* self) {
    return reinterpret_cast<FunctionObject*>(self);
}

inline PyObject* function_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf,
                                     PyObject* kwnames) {
    return PyObject_Vectorcall(as_function(self)->function, args, nargsf, kwnames);
}

// Looked up on an instance, it becomes a bound method, as a Python function does.
inline PyObject* function_get(PyObject* self, PyObject* instance, PyObject*) {
    if (!instance || instance == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, instance);
}

inline int function_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(as_function(self)->function);
    Py_VISIT(as_function(self)->dict);
    return 0;
}

inline int function_clear(PyObject* self) {
    Py_CLEAR(as_function(self)->function);
    Py_CLEAR(as_function(self)->dict);
    return 0;
}

inline void function_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    function_clear(self);
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

inline PyObject* function_repr(PyObject* self) {
    PyObject* qualname = PyObject_GetAttrString(self, "__qualname__");
    if (!qualname) return nullptr;
    PyObject* text = PyUnicode_FromFormat("<function %S at %p>", qualname, self);
    Py_DECREF(qualname);
    return text;
}

inline PyTypeObject* function_type() {
    static PyTypeObject* type = [] {
        static PyMemberDef members[] = {
            {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(FunctionObject, vectorcall),
             Py_READONLY, nullptr},
            {"__dictoffset__", Py_T_PYSSIZET, offsetof(FunctionObject, dict), Py_READONLY,
             nullptr},
            {nullptr, 0, 0, 0, nullptr}};
        static PyGetSetDef getset[] = {
            {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
            {nullptr, nullptr, nullptr, nullptr, nullptr}};
        static PyType_Slot slots[] = {
            {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
            {Py_tp_descr_get, reinterpret_cast<void*>(function_get)},
            {Py_tp_members, members},
            {Py_tp_getset, getset},
            {Py_tp_traverse, reinterpret_cast<void*>(function_traverse)},
            {Py_tp_clear, reinterpret_cast<void*>(function_clear)},
            {Py_tp_dealloc, reinterpret_cast<void*>(function_dealloc)},
            {Py_tp_repr, reinterpret_cast<void*>(function_repr)},
            {Py_tp_doc, const_cast<char*>("A coroutine function written in C++.")},
            {0, nullptr}};
        static PyType_Spec type_spec = {
            "halden_tessel.coroutine_function", sizeof(FunctionObject), 0,
            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_DISALLOW_INSTANTIATION,
            slots};
        PyObject* created = PyType_FromSpec(&type_spec);
        if (!created) throw nb::python_error();
        return reinterpret_cast<PyTypeObject*>(created);
    }();
    return type;
}

// Wraps a nanobind function that returns coroutine objects.
inline nb::object coroutine_function(nb::handle function) {
    PyTypeObject* type = function_type();
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) throw nb::python_error();
    as_function(self)->function = Py_NewRef(function.ptr());
    as_function(self)->vectorcall = function_vectorcall;
    nb::object wrapper = nb::steal(self);
    nb::module_ functools = nb::module_::import_("functools");
    functools.attr("update_wrapper")(wrapper, function);
    return nb::module_::import_("inspect").attr("markcoroutinefunction")(wrapper);
}

template <typename Arg>
constexpr bool owning_parameter =
    !std::is_reference_v<Arg> && !std::is_pointer_v<Arg> && !std::is_same_v<Arg, nb::handle>;

}  // namespace coroutine_detail

// Binds `body` as `scope.name`: a function of a module, or a method of a
// class when its first parameter is `self`. Extra arguments (argument names,
// defaults, docstring) go to nanobind.
template <typename... Args, typename... Extra>
void def_coroutine(nb::handle scope, const char* name, Coroutine (*body)(Args...),
                   const Extra&... extra) {
    static_assert((coroutine_detail::owning_parameter<Args> && ...),
                  "coroutine parameters live in the frame: take nb::object by value");
    nb::object short_name = nb::str(name);
    nb::object qualname = PyModule_Check(scope.ptr())
                              ? short_name
                              : nb::str("{}.{}").format(scope.attr("__qualname__"), short_name);
    nb::object start = nb::cpp_function(
        [body, short_name, qualname](Args... args) {
            return coroutine_detail::to_python(body(std::move(args)...), short_name, qualname);
        },
        nb::scope(scope), nb::name(name), extra...);
    nb::setattr(scope, name, coroutine_detail::coroutine_function(start));
}

}  // namespace host
