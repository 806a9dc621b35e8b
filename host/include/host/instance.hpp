// Classes whose state lives in the instance dictionary bind an empty C++
// struct; an initialiser only has to bring it to the ready state.
#pragma once

#include <nanobind/nanobind.h>

namespace host {
namespace nb = nanobind;

// Brings a freshly allocated instance to the ready state; a Python subclass
// may reach the initialiser more than once, which is harmless.
inline void make_ready(nb::handle self) {
    if (!nb::inst_ready(self)) nb::inst_zero(self);
}

}  // namespace host
