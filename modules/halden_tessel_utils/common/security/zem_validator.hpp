// ZEMTokenAuthenticator: on the on-premises platform a service credential
// (prefix "qorra-") is compared with the mounted secret file, and a user token
// is verified against the platform's public key. Either gives an identity
// dictionary with a fixed set of keys.
#pragma once

#include <nanobind/nanobind.h>

#include "globals.hpp"
#include "host/runtime/closing.hpp"
#include "host/runtime/coroutine.hpp"
#include "host/runtime/errors.hpp"
#include "host/runtime/interned.hpp"
#include "host/runtime/truthy.hpp"
#include "messages.hpp"
#include "validator_common.hpp"

namespace authenticator {
namespace nb = nanobind;

constexpr const char* kInternalService = "internal-service";

inline bool is_service_token(nb::handle self) {
    using host::attr;
    return host::truthy(attr<"startswith">(attr<"access_token">(self))(host::interned<"qorra-">()));
}

// Compares in constant time, so the time taken tells nothing of where the
// secret and the token differ. Texts are compared as UTF-8 bytes.
inline bool same_secret(nb::handle token, nb::handle secret) {
    const auto utf8 = [](nb::handle text) { return text.attr("encode")("utf-8", "surrogatepass"); };
    return host::truthy(globals["hmac"].attr("compare_digest")(utf8(token), utf8(secret)));
}

inline nb::dict validate_service_credentials(nb::handle self, nb::handle service_creds) {
    host::require_exact_type(service_creds, &PyUnicode_Type, "service_creds");
    if (!same_secret(self.attr("access_token"), service_creds))
        host::raise_with(PyExc_ValueError, kInvalidServiceToken);
    nb::dict account;
    account["bss"] = kInternalService;
    nb::dict identity;
    identity["name"] = kInternalService;
    identity["email"] = kInternalService;
    identity["sub"] = kInternalService;
    identity["sub_type"] = globals["SERVICE_ID"];
    identity["iam_id"] = kInternalService;
    identity["account"] = account;
    return identity;
}

inline nb::dict validate_jwt_token(nb::handle self, nb::handle pubkey) {
    using host::interned;
    host::require_exact_type(pubkey, &PyUnicode_Type, "pubkey");
    nb::object claims = decode_token(self, pubkey);
    // claims.get(name): None for a claim the token lacks.
    const auto claim = [&](nb::handle name) {
        if (PyDict_CheckExact(claims.ptr())) {
            PyObject* value = PyDict_GetItemWithError(claims.ptr(), name.ptr());
            if (!value && PyErr_Occurred()) throw nb::python_error();
            return value ? nb::borrow(value) : nb::none();
        }
        return host::attr<"get">(claims)(name);
    };
    nb::dict account;
    account[interned<"bss">()] = claim(interned<"uid">());
    nb::dict identity;
    identity[interned<"name">()] = claim(interned<"username">());
    identity[interned<"email">()] = claim(interned<"email">());
    identity[interned<"sub">()] = claim(interned<"sub">());
    identity[interned<"iam_id">()] = claim(interned<"uid">());
    identity[interned<"account">()] = account;
    identity[interned<"iat">()] = claim(interned<"iat">());
    identity[interned<"exp">()] = claim(interned<"exp">());
    return identity;
}

// The whole secret file, read at each call (never cached) from the path the
// module names at that moment.
inline nb::object read_service_credentials() {
    nb::object open = nb::module_::import_("builtins").attr("open");
    nb::object file = open(globals["QORRA_SERVICE_CREDENTIALS_PATH"], "r");
    return host::closing(file, [](nb::handle f) { return f.attr("read")(); });
}

// The same, read through aiofiles as `async with aiofiles.open(path, "r")`.
inline host::Coroutine read_service_credentials_async() {
    nb::object context = globals["aiofiles"].attr("open")(
        globals["QORRA_SERVICE_CREDENTIALS_PATH"], "r");
    nb::object file = co_await context.attr("__aenter__")();
    host::Outcome content = co_await host::attempt(file.attr("read")());
    nb::object error = content.exception();
    nb::object kind = nb::none(), traceback = nb::none();
    if (!error.is_none()) {
        kind = nb::borrow(error.type());
        traceback = error.attr("__traceback__");
    }
    nb::object suppressed = co_await context.attr("__aexit__")(kind, error, traceback);
    if (content.failed() && host::truthy(suppressed)) co_return nb::none();
    co_return std::move(content).get();
}

inline nb::object zem_validate(nb::handle self) {
    using host::attr;
    if (is_service_token(self))
        return attr<"_validate_service_credentials">(self)(read_service_credentials());
    nb::object pubkey =
        globals[host::interned<"get_zem_pubkey">()](attr<"iam_public_keys_url">(self));
    return attr<"_validate_jwt_token">(self)(pubkey);
}

inline host::Coroutine zem_validate_async(nb::object self) {
    if (is_service_token(self)) {
        nb::object content = co_await read_service_credentials_async();
        co_return self.attr("_validate_service_credentials")(content);
    }
    nb::object pubkey = co_await globals["get_zem_pubkey_async"](self.attr("iam_public_keys_url"),
                                                                 self.attr("_client_session"));
    co_return self.attr("_validate_jwt_token")(pubkey);
}

}  // namespace authenticator
