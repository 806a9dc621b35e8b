// Interned Python strings for names used on hot paths (attribute and global
// lookups): made once per process, they spare a string's creation and
// hashing on every lookup that a C-string name costs.
#pragma once

#include <nanobind/nanobind.h>

#include <algorithm>
#include <cstddef>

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

}  // namespace host
