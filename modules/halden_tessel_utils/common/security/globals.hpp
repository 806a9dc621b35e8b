// The authenticator module's globals, read at call time (see host::ModuleGlobals).
#pragma once

#include "host/runtime/module_globals.hpp"

namespace authenticator {

inline host::ModuleGlobals globals;

}  // namespace authenticator
