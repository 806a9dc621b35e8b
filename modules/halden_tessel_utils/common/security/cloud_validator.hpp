// CloudTokenAuthenticator: a token verified against the identity service's
// key set; its claims are returned unchanged.
#pragma once

#include <nanobind/nanobind.h>

#include "globals.hpp"
#include "host/runtime/coroutine.hpp"
#include "host/runtime/interned.hpp"
#include "validator_common.hpp"

namespace authenticator {
namespace nb = nanobind;

inline nb::object cloud_validate(nb::handle self) {
    using host::attr;
    nb::object pubkey = globals[host::interned<"get_cloud_pubkey">()](
        attr<"access_token">(self), attr<"iam_public_keys_url">(self));
    return attr<"_jwt_decode">(self)(pubkey);
}

inline host::Coroutine cloud_validate_async(nb::object self) {
    nb::object pubkey = co_await globals["get_cloud_pubkey_async"](
        self.attr("access_token"), self.attr("iam_public_keys_url"), self.attr("_client_session"));
    co_return self.attr("_jwt_decode")(pubkey);
}

}  // namespace authenticator
