// ZEMTokenAuthenticator: on the on-premises platform a service credential
// (prefix "qorra-") is compared with the mounted secret file, and a user token
// is verified against the platform's public key. Either gives an identity
// dictionary with a fixed set of keys.
#pragma once

#include <nanobind/nanobind.h>

#include "globals.hpp"
#include "host/closing.hpp"
#include "host/coroutine.hpp"
#include "host/errors.hpp"
#include "host/truthy.hpp"
#include "messages.hpp"
#include "validator_common.hpp"

namespace authenticator {
namespace nb = nanobind;

constexpr const char* kInternalService = "internal-service";
constexpr const char* kServiceTokenPrefix = "qorra-";

inline bool is_service_token(nb::handle self) {
    return host::truthy(self.attr("access_token").attr("startswith")(kServiceTokenPrefix));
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
    host::require_exact_type(pubkey, &PyUnicode_Type, "pubkey");
    nb::object claim = decode_token(self, pubkey).attr("get");
    nb::dict account;
    account["bss"] = claim("uid");
    nb::dict identity;
    identity["name"] = claim("username");
    identity["email"] = claim("email");
    identity["sub"] = claim("sub");
    identity["iam_id"] = claim("uid");
    identity["account"] = account;
    identity["iat"] = claim("iat");
    identity["exp"] = claim("exp");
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
    if (is_service_token(self))
        return self.attr("_validate_service_credentials")(read_service_credentials());
    nb::object pubkey = globals["get_zem_pubkey"](self.attr("iam_public_keys_url"));
    return self.attr("_validate_jwt_token")(pubkey);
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
