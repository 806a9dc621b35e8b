// What the cloud and on-premises validators share: their state and the
// signature check of a token with PyJWT.
#pragma once

#include <nanobind/nanobind.h>

#include "globals.hpp"
#include "host/runtime/instance.hpp"
#include "host/runtime/interned.hpp"
#include "host/runtime/truthy.hpp"

namespace authenticator {
namespace nb = nanobind;
using namespace nb::literals;

// Plain attributes, stored as given; verify_exp as a strict bool.
inline void init_validator(nb::handle self, nb::handle access_token,
                           nb::handle iam_public_keys_url, nb::handle verify_exp,
                           nb::handle client_session) {
    using host::interned;
    nb::setattr(self, interned<"access_token">(), access_token);
    nb::setattr(self, interned<"iam_public_keys_url">(), iam_public_keys_url);
    nb::setattr(self, interned<"verify_exp">(), nb::bool_(host::truthy(verify_exp)));
    nb::setattr(self, interned<"_client_session">(), client_session);
}

// Verifies the token's signature with `key` and, when asked, its expiry;
// "iat" and "aud" are never checked. Returns the claims.
inline nb::object decode_token(nb::handle self, nb::handle key) {
    using host::attr;
    using host::interned;
    nb::dict options;
    options[interned<"verify_iat">()] = false;
    options[interned<"verify_exp">()] = attr<"verify_exp">(self);
    options[interned<"verify_aud">()] = false;
    return host::call_with_keywords<"jwt", "key", "algorithms", "options">(
        attr<"decode">(globals[interned<"jwt">()]), 0, attr<"access_token">(self), key,
        globals[interned<"ALL_ASYMMETRIC_ALGORITHMS">()], options);
}

}  // namespace authenticator
