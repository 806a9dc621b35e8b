// Interned Python strings for names used on hot paths (attribute and global
// lookups): made once per process, they spare a string's creation and
// hashing on every lookup that a C-string name costs.
#pragma once

#include <nanobind/nanobind.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace host {
namespace nb = nanobind;

template <std::size_t N>
struct Literal {
    char text[N];
    constexpr Literal(const char (&name)[N]) { std::copy_n(name, N, text); }
};

// The interned string of `name`, kept for the life of the process.
template <Literal name>
nb::handle interned() {
    static PyObject* const object = PyUnicode_InternFromString(name.text);
    return object;
}

// object.name, looked up with the interned name.
template <Literal name>
nb::object attr(nb::handle object) {
    return nb::getattr(object, interned<name>());
}

// callable(*positional, **{names[i]: keyword_values[i]}) through one
// vectorcall, with the tuple of keyword names made once per call site:
// nanobind's named arguments build that tuple, and intern its names, on every call.
template <Literal... names, class... Arguments>
nb::object call_with_keywords(nb::handle callable, std::size_t positional_count,
                              const Arguments&... arguments) {
    static PyObject* const keyword_names = PyTuple_Pack(sizeof...(names), interned<names>().ptr()...);
    static_assert(sizeof...(Arguments) >= sizeof...(names));
    PyObject* values[] = {nb::handle(arguments).ptr()...};
    if (positional_count + sizeof...(names) != sizeof...(Arguments))
        throw std::logic_error("call_with_keywords: argument counts do not match");
    PyObject* result = PyObject_Vectorcall(callable.ptr(), values, positional_count, keyword_names);
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

}  // namespace host
