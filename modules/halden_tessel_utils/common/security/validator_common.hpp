// What the cloud and on-premises validators share: their state and the
// signature check of a token with PyJWT.
#pragma once

#include <nanobind/nanobind.h>

#include "globals.hpp"
#include "host/constraint.hpp"
#include "host/truthy.hpp"

namespace authenticator {
namespace nb = nanobind;
using namespace nb::literals;

// Plain attributes, stored as given; verify_exp as a strict bool.
inline void init_validator(nb::handle self, nb::handle access_token,
                           nb::handle iam_public_keys_url, nb::handle verify_exp,
                           nb::handle client_session) {
    host::make_ready(self);
    nb::setattr(self, "access_token", access_token);
    nb::setattr(self, "iam_public_keys_url", iam_public_keys_url);
    nb::setattr(self, "verify_exp", nb::bool_(host::truthy(verify_exp)));
    nb::setattr(self, "_client_session", client_session);
}

// Verifies the token's signature with `key` and, when asked, its expiry;
// "iat" and "aud" are never checked. Returns the claims.
inline nb::object decode_token(nb::handle self, nb::handle key) {
    nb::dict options;
    options["verify_iat"] = false;
    options["verify_exp"] = self.attr("verify_exp");
    options["verify_aud"] = false;
    return globals["jwt"].attr("decode")(
        "jwt"_a = self.attr("access_token"), "key"_a = key,
        "algorithms"_a = globals["ALL_ASYMMETRIC_ALGORITHMS"], "options"_a = options);
}

}  // namespace authenticator
