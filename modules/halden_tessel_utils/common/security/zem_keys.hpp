// The on-premises platform's public key (PEM text), fetched synchronously or
// asynchronously. The platform's certificates are self-signed, so they are
// verified only when the environment names a CA bundle to verify them with.
// The module wraps both fetches in its key caches.
#pragma once

#include <nanobind/nanobind.h>

#include "globals.hpp"
#include "host/runtime/closing.hpp"
#include "host/runtime/coroutine.hpp"
#include "host/runtime/errors.hpp"
#include "host/runtime/truthy.hpp"
#include "key_fetch.hpp"
#include "retry_clients.hpp"

namespace authenticator {
namespace nb = nanobind;
using namespace nb::literals;

// The CA bundle named by the environment, or None.
inline nb::object zem_ca_bundle() { return globals["Env"].attr("get_zem_ca_bundle")(); }

inline nb::object get_zem_pubkey(nb::object iam_public_keys_url) {
    host::require_exact_type(iam_public_keys_url, &PyUnicode_Type, "iam_public_keys_url");
    nb::object ca_bundle = zem_ca_bundle();
    nb::object verify = ca_bundle.is_none() ? nb::object(nb::bool_(false)) : ca_bundle;
    nb::object client = globals["RestUtil"].attr("request_with_retry")("verify_ssl"_a = verify);
    nb::object response =
        host::closing(client, [&](nb::handle c) { return c.attr("get")(iam_public_keys_url); });
    if (!host::truthy(response.attr("ok"))) raise_key_fetch_failed();
    return response.attr("content").attr("decode")("utf-8");
}

// The request of the asynchronous fetch; like the synchronous one it refuses
// an error status, so that an error page is never cached as the key. Every
// Exception becomes the fetch failure.
inline host::Coroutine request_zem_pubkey(nb::object retry_client, nb::object url) {
    try {
        nb::object ca_bundle = zem_ca_bundle();
        nb::object ssl = nb::bool_(false);
        if (!ca_bundle.is_none())
            ssl = globals["ssl"].attr("create_default_context")("cafile"_a = ca_bundle);
        nb::object response = co_await retry_client.attr("get")(url, "ssl"_a = ssl);
        response.attr("raise_for_status")();
        nb::object content = co_await response.attr("read")();
        co_return content.attr("decode")("utf-8");
    } catch (const nb::python_error& e) {
        fail_key_fetch(e);
    }
}

inline host::Coroutine get_zem_pubkey_async(nb::object iam_public_keys_url,
                                            nb::object client_session) {
    host::require_exact_type(iam_public_keys_url, &PyUnicode_Type, "iam_public_keys_url");
    nb::object retry_client =
        globals["RestAsyncUtil"].attr("get_retry_client")("client_session"_a = client_session);
    co_return co_await security::closing_own_session(
        retry_client, client_session, request_zem_pubkey(retry_client, iam_public_keys_url));
}

}  // namespace authenticator
