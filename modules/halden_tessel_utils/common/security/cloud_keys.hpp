// The cloud identity service's key set (JWKS): the key id of a token, the
// choice of its key in the set, and the set's fetch, synchronous and
// asynchronous. The module wraps both fetches in its key caches.
#pragma once

#include <nanobind/nanobind.h>

#include "globals.hpp"
#include "host/runtime/closing.hpp"
#include "host/runtime/coroutine.hpp"
#include "host/runtime/errors.hpp"
#include "host/runtime/exception_chain.hpp"
#include "host/runtime/truthy.hpp"
#include "key_fetch.hpp"
#include "messages.hpp"
#include "retry_clients.hpp"

namespace authenticator {
namespace nb = nanobind;
using namespace nb::literals;

// The "kid" of the token's header, read without verifying the token; the
// header's own parse errors go on unchanged.
inline nb::object parse_kid_from_access_token(nb::handle access_token) {
    host::require_exact_type(access_token, &PyUnicode_Type, "access_token");
    nb::object header = globals["jwt"].attr("get_unverified_header")(access_token);
    try {
        nb::object kid = header["kid"];
        return kid;
    } catch (const nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        host::raise_in_context(PyExc_ValueError, kInvalidToken, e);
    }
}

// The public key of the first key in the set with the token's kid; a key of
// another kind than RSA (no "n" and "e") is refused.
inline nb::object parse_cloud_pubkey(nb::handle fetched_resp, nb::handle kid) {
    nb::object keys = fetched_resp.attr("get")("keys");
    nb::object chosen;
    if (host::truthy(keys)) {
        for (nb::handle key : keys) {
            if (key.attr("get")("kid").equal(kid)) {
                chosen = nb::borrow(key);
                break;
            }
        }
    }
    if (!chosen.is_valid() || chosen.attr("get")("n").is_none() ||
        chosen.attr("get")("e").is_none())
        host::raise_with(PyExc_ValueError, kInvalidToken);
    return globals["PyJWK"](chosen, "algorithm"_a = chosen.attr("get")("alg")).attr("key");
}

inline nb::object get_cloud_pubkey(nb::object access_token, nb::object iam_public_keys_url) {
    host::require_exact_type(iam_public_keys_url, &PyUnicode_Type, "iam_public_keys_url");
    nb::object kid = globals["_parse_kid_from_access_token"](access_token);
    nb::object client = globals["RestUtil"].attr("request_with_retry")("verify_ssl"_a = true);
    nb::object response =
        host::closing(client, [&](nb::handle c) { return c.attr("get")(iam_public_keys_url); });
    if (!host::truthy(response.attr("ok"))) raise_key_fetch_failed();
    return globals["_parse_cloud_pubkey"](response.attr("json")(), kid);
}

// The request of the asynchronous fetch; every Exception becomes the fetch failure.
inline host::Coroutine request_cloud_pubkey(nb::object retry_client, nb::object url,
                                            nb::object kid) {
    try {
        nb::object response = co_await retry_client.attr("get")(url);
        response.attr("raise_for_status")();
        nb::object key_set = co_await response.attr("json")();
        co_return globals["_parse_cloud_pubkey"](key_set, kid);
    } catch (const nb::python_error& e) {
        fail_key_fetch(e);
    }
}

inline host::Coroutine get_cloud_pubkey_async(nb::object access_token,
                                              nb::object iam_public_keys_url,
                                              nb::object client_session) {
    host::require_exact_type(iam_public_keys_url, &PyUnicode_Type, "iam_public_keys_url");
    nb::object kid = globals["_parse_kid_from_access_token"](access_token);
    nb::object retry_client =
        globals["RestAsyncUtil"].attr("get_retry_client")("client_session"_a = client_session);
    co_return co_await security::closing_own_session(
        retry_client, client_session,
        request_cloud_pubkey(retry_client, iam_public_keys_url, kid));
}

}  // namespace authenticator
