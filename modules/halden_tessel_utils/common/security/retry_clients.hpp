// Asynchronous retry clients of the security modules: a client made on the
// caller's session leaves that session open; a client that made its own
// session is closed by the operation that made it, whatever happened.
#pragma once

#include <nanobind/nanobind.h>

#include <utility>

#include "host/runtime/coroutine.hpp"
#include "host/runtime/truthy.hpp"

namespace security {
namespace nb = nanobind;

// Awaits `work` on `retry_client`, then closes the client when no caller
// session was passed, and gives work's result or raises its error.
inline host::Coroutine closing_own_session(nb::object retry_client, nb::object caller_session,
                                           host::Coroutine work) {
    host::Outcome outcome = co_await host::attempt(std::move(work));
    if (!host::truthy(caller_session)) co_await retry_client.attr("close")();
    co_return std::move(outcome).get();
}

}  // namespace security
