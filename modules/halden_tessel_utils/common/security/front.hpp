// Authenticator: takes the "Authorization" header value, picks the validator
// of the platform the service runs on, validates the token and reports token
// problems as ValueError with fixed texts.
#pragma once

#include <nanobind/nanobind.h>

#include "globals.hpp"
#include "host/runtime/coroutine.hpp"
#include "host/runtime/errors.hpp"
#include "host/runtime/exception_chain.hpp"
#include "host/runtime/instance.hpp"
#include "host/runtime/interned.hpp"
#include "host/runtime/truthy.hpp"
#include "messages.hpp"

namespace authenticator {
namespace nb = nanobind;
using namespace nb::literals;

using host::attr;
using host::interned;

// Returns the token as set_access_token stored it: the part after the Bearer word, not the whole
// header value.
inline nb::object get_access_token(nb::handle self) { return attr<"_access_token">(self); }

// The token follows the word Bearer or bearer; the rest of the line, stripped.
inline void set_access_token(nb::handle self, nb::handle value) {
    // None, an empty string or any other falsy value is refused here, before the pattern sees it,
    // with the same invalid-token text as a header that does not match.
    if (!host::truthy(value)) host::raise_with(PyExc_ValueError, kInvalidToken);
    // The pattern is read from the module globals at each call, so a rebound _BEARER_PATTERN takes
    // effect at once.
    nb::object match = attr<"search">(globals[interned<"_BEARER_PATTERN">()])(value);
    if (match.is_none()) host::raise_with(PyExc_ValueError, kInvalidToken);
    // Only group 1, stripped of surrounding whitespace, is kept; the raw header value is not
    // stored.
    nb::setattr(self, interned<"_access_token">(), attr<"strip">(attr<"group">(match)(1))());
}

inline nb::object get_keys_url(nb::handle self) { return attr<"_iam_public_keys_url">(self); }

// A falsy URL is refused; any other value is stored as given, with no type or format check.
inline void set_keys_url(nb::handle self, nb::handle value) {
    if (!host::truthy(value)) host::raise_with(PyExc_ValueError, kInvalidKeysUrl);
    nb::setattr(self, interned<"_iam_public_keys_url">(), value);
}

inline void init_front(nb::handle self, nb::handle bearer_token, nb::handle verify_exp,
                       nb::handle client_session) {
    nb::setattr(self, interned<"access_token">(), bearer_token);
    nb::object env = globals[interned<"Env">()];
    // The platform is asked once, here, and stored; get_authenticator reads the stored flag, so
    // the validator choice is fixed for the object's life.
    nb::object is_zem = attr<"is_zem">(env)();
    nb::setattr(self, interned<"is_zem">(), is_zem);
    nb::setattr(self, interned<"iam_public_keys_url">(),
                host::truthy(is_zem) ? attr<"get_zem_iam_public_keys_url">(env)()
                                     : attr<"get_cloud_iam_public_keys_url">(env)());
    // Any truthy value becomes True, so the validators always receive a real bool.
    nb::setattr(self, interned<"verify_exp">(), nb::bool_(host::truthy(verify_exp)));
    nb::setattr(self, interned<"_client_session">(), client_session);
}

// The validator class is looked up by name at each call, and a new validator is built each time
// from the four stored attributes.
inline nb::object get_authenticator(nb::handle self) {
    nb::object validator = globals[host::truthy(attr<"is_zem">(self))
                                       ? interned<"ZEMTokenAuthenticator">()
                                       : interned<"CloudTokenAuthenticator">()];
    return host::call_with_keywords<"access_token", "iam_public_keys_url", "verify_exp",
                                    "client_session">(
        validator, 0, attr<"access_token">(self), attr<"iam_public_keys_url">(self),
        attr<"verify_exp">(self), attr<"_client_session">(self));
}

// Called from a handler: an expired token and the errors of a token that
// cannot be valid become ValueError; everything else goes on unchanged.
[[noreturn]] inline void map_token_error(const nb::python_error& error) {
    nb::object jwt = globals["jwt"];
    // The original error stays attached as the new ValueError's context.
    if (error.matches(jwt.attr("ExpiredSignatureError")))
        host::raise_in_context(PyExc_ValueError, kExpiredToken, error);
    // A TypeError or UnboundLocalError raised anywhere during validation is mapped as well, not
    // only one raised by jwt.
    if (error.matches(jwt.attr("InvalidAlgorithmError")) || error.matches(PyExc_TypeError) ||
        error.matches(PyExc_UnboundLocalError))
        host::raise_in_context(PyExc_ValueError, kInvalidToken, error);
    // Re-raises the error being handled, which is why this must be called only from inside a catch
    // block.
    throw;
}

inline nb::object authenticate(nb::handle self) {
    try {
        // Errors from fetching the public key are not among those map_token_error maps, so they
        // reach the caller unchanged.
        return attr<"validate">(attr<"_get_authenticator">(self)())();
    } catch (const nb::python_error& e) {
        map_token_error(e);
    }
}

inline host::Coroutine authenticate_async(nb::object self) {
    try {
        // Errors raised while the coroutine is awaited are caught by this same handler, so they
        // are mapped just as in the synchronous path.
        co_return co_await self.attr("_get_authenticator")().attr("validate_async")();
    } catch (const nb::python_error& e) {
        map_token_error(e);
    }
}

}  // namespace authenticator
