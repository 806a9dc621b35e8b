// TaskCredentialsClient: fetches the API key of a task's credentials from the
// monitoring service's gateway, synchronously or on an asyncio loop.
#include <nanobind/nanobind.h>

#include "host/runtime/closing.hpp"
#include "host/runtime/coroutine.hpp"
#include "host/runtime/exception_chain.hpp"
#include "host/runtime/instance.hpp"
#include "host/runtime/module_globals.hpp"
#include "host/runtime/truthy.hpp"
#include "retry_clients.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

// Has no fields: all of an instance's state lives in the dynamic attributes set by init.
struct TaskCredentialsClientObject {};

// Filled in NB_MODULE and read by name at each call, so rebinding a module attribute changes what
// later calls use.
host::ModuleGlobals globals;

// An identifier as a query value: percent-encoded, so that it cannot end its
// place ("&", "#") or add to the query. Plain identifiers are unchanged.
nb::object query_value(nb::handle identifier) {
    // format(identifier) with an empty spec; for an int 42 this gives "42". It returns NULL on
    // failure, which is turned into the pending Python error.
    nb::object text = nb::steal(PyObject_Format(identifier.ptr(), nullptr));
    if (!text.is_valid()) throw nb::python_error();
    // With safe set to "", "/" is encoded as well: "a/b" becomes "a%2Fb".
    return globals["quote"](text, "safe"_a = "");
}

// The same as one path segment, which must not be a dot segment either: the
// HTTP clients resolve "." and ".." (even percent-encoded) by climbing the path.
nb::object path_segment(nb::handle identifier, const char* name) {
    nb::object quoted = query_value(identifier);
    // The check runs after quoting because quote leaves "." unchanged, so "." and ".." come
    // through as themselves.
    if (quoted.equal(nb::str(".")) || quoted.equal(nb::str(".."))) {
        // For example "The account identifier must not be '.' or '..'."
        PyErr_Format(PyExc_ValueError, "The %s must not be '.' or '..'.", name);
        throw nb::python_error();
    }
    return quoted;
}

void init(nb::handle self, nb::handle bearer_token, nb::handle account_id, nb::handle iam_id,
          nb::handle client_session) {
    // The gateway URL is read once, at construction; later environment changes do not move an
    // existing client.
    nb::object gateway = globals["Env"].attr("get_gateway_url")();
    nb::setattr(self, "bearer_token", bearer_token);
    nb::setattr(self, "apikey_url",
                nb::str("{}/corvida/v2/credentials/{}?iam_id={}")
                    .format(gateway, path_segment(account_id, "account identifier"),
                            query_value(iam_id)));
    nb::dict headers;
    // Built once from the constructor's token; assigning bearer_token later does not change this
    // header.
    headers["Authorization"] = nb::str("bearer {}").format(bearer_token);
    nb::setattr(self, "_headers", headers);
    nb::setattr(self, "_client_session", client_session);
}

[[noreturn]] void raise_client_error(const char* error_type, const char* message,
                                     nb::handle response) {
    // The error class is found by name in the module globals and built as cls(message, response).
    nb::object error = globals[error_type](message, response);
    PyErr_SetRaisedException(error.release().ptr());
    throw nb::python_error();
}

// The unnamed first parameter is the instance, which is unused. This always raises, even for a
// success status: 401 and 404 have their own errors, and every other code gets
// DependentServiceError.
void handle_status_code(nb::handle, nb::handle status_code, nb::handle response) {
    if (status_code.equal(nb::int_(401)))
        raise_client_error("AuthenticationError",
                           "The credentials provided to get apiKey are invalid.", response);
    if (status_code.equal(nb::int_(404)))
        raise_client_error("ObjectNotFoundError", "ApiKey is not found", response);
    raise_client_error("DependentServiceError", "Getting apiKey has failed", response);
}

nb::object get_apikey(nb::handle self) {
    nb::object session = globals["RestUtil"].attr("request")();
    // host::closing closes the session after the GET, whether the GET returns or raises.
    nb::object response = host::closing(session, [&](nb::handle s) {
        return s.attr("get")("url"_a = self.attr("apikey_url"),
                             "headers"_a = self.attr("_headers"));
    });
    // Gives None when the body has no "api_key".
    if (host::truthy(response.attr("ok"))) return response.attr("json")().attr("get")("api_key");
    // Dispatched through the attribute, so an override on the instance applies; if it returns
    // without raising, the result is None.
    self.attr("_handle_status_code")(response.attr("status_code"), response);
    return nb::none();
}

// The request of the asynchronous fetch, its failures reported as Exception.
host::Coroutine request_apikey(nb::object self, nb::object retry_client) {
    try {
        nb::object response = co_await retry_client.attr("get")(
            self.attr("apikey_url"), "headers"_a = self.attr("_headers"));
        // An error status raises here and is reported below like any other failure.
        response.attr("raise_for_status")();
        nb::object body = co_await response.attr("json")();
        co_return body.attr("get")("api_key");
    } catch (const nb::python_error& e) {
        // Anything that is not an Exception, such as a cancellation, passes through unchanged.
        if (!e.matches(PyExc_Exception)) throw;
        nb::object error = nb::borrow(e.value());
        nb::object message =
            e.matches(globals["ClientResponseError"])
                ? nb::str("Failed to get task credentials api key. Status: {}, Response: {}")
                      .format(error.attr("status"), error.attr("message"))
                : nb::str("Failed to get task credentials api key. {}").format(error);
        // The new Exception keeps the original as its context.
        host::raise_in_context(PyExc_Exception, message, e);
    }
}

host::Coroutine get_apikey_async(nb::object self) {
    nb::object session = self.attr("_client_session");
    // When session is None the retry client makes its own session, which closing_own_session
    // closes after the request, whatever the outcome.
    nb::object retry_client = globals["RestAsyncUtil"].attr("get_retry_client")(session);
    co_return co_await security::closing_own_session(retry_client, session,
                                                     request_apikey(self, retry_client));
}

}  // namespace

NB_MODULE(trevisk, m) {
    m.doc() = "Fetches the API key of a task's credentials.";
    // Binding comes first, so every attribute set below on m can be read through globals.
    globals.bind(m);
    m.attr("quote") = nb::module_::import_("urllib.parse").attr("quote");
    m.attr("Env") =
        nb::module_::import_("halden_tessel_utils.joblib.utils.environment").attr("Environment");
    // The HTTP clients load on first use (see deferred_imports).
    nb::dict deferred;
    deferred["ClientResponseError"] = "aiohttp:ClientResponseError";
    nb::module_ imports = nb::module_::import_("halden_tessel_utils.common.security.deferred_imports");
    imports.attr("defer")(m.attr("__dict__"), imports.attr("HTTP_CLIENTS"), deferred);
    nb::module_ errors =
        nb::module_::import_("halden_tessel_utils.joblib.exceptions.client_errors");
    // Re-exported under these names so that raise_client_error can find them in the module
    // globals.
    for (const char* name : {"AuthenticationError", "ObjectNotFoundError", "DependentServiceError"})
        m.attr(name) = errors.attr(name);

    // Each argument accepts None, and client_session defaults to None.
    auto client = host::def_init(
        nb::class_<TaskCredentialsClientObject>(
            m, "TaskCredentialsClient", nb::dynamic_attr(),
            "Fetches the API key of a task's credentials from the gateway."),
        &init, "bearer_token"_a.none(), "account_id"_a.none(), "iam_id"_a.none(),
        "client_session"_a.none() = nb::none(),
        "Builds the credentials URL and the authorization header.");
    client
        .def("get_apikey", &get_apikey, "The API key; raises a client error on failure.")
        .def("_handle_status_code", &handle_status_code, "status_code"_a.none(),
             "response"_a.none(),
             "Raises the client error of an unsuccessful status.");
    host::def_coroutine(client, "get_apikey_async", &get_apikey_async,
                        "The API key, fetched on the running event loop.");
}
