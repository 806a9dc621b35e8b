// Validation of the bearer tokens presented to the monitoring service: the
// front (Authenticator), the cloud and on-premises validators, and the four
// memoised public-key fetches with their locks.
#include <nanobind/nanobind.h>

#include "cloud_keys.hpp"
#include "cloud_validator.hpp"
#include "front.hpp"
#include "globals.hpp"
#include "host/runtime/coroutine.hpp"
#include "host/runtime/instance.hpp"
#include "zem_keys.hpp"
#include "zem_validator.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

// Empty structs: each bound class keeps its state in the instance dictionary that nb::dynamic_attr
// provides, so the C++ object carries nothing and host::def_init only has to bring it to the ready
// state.
struct AuthenticatorObject {};
struct CloudTokenAuthenticatorObject {};
struct ZEMTokenAuthenticatorObject {};

// Each memoised fetch keeps at most 1024 distinct argument combinations; past that the cache
// evicts entries to make room.
constexpr int kCacheSize = 1024;
// Lifetime of a cached key in seconds: a key fetched at t=0 is returned from the cache until
// t=7200, and the first call after that fetches again.
constexpr int kCacheSeconds = 7200;

// Keys are fetched once per distinct arguments per two hours. Concurrent
// first calls with the same arguments wait on the lock's condition for the
// one fetch under way instead of fetching too.
void memoise(nb::module_& m, const char* function, const char* lock_name) {
    // threading is read from the module's own attribute, so import_dependencies must have run
    // before any memoise call.
    nb::object threading = m.attr("threading");
    nb::object lock = threading.attr("RLock")();
    // The lock is stored under lock_name, and the same object is given to the cache decorator and
    // its condition.
    m.attr(lock_name) = lock;
    nb::object cache = m.attr("TTLCache")("maxsize"_a = kCacheSize, "ttl"_a = kCacheSeconds);
    // The condition is built on that same lock, so a thread waiting for another thread's fetch
    // releases the lock while it waits.
    nb::object decorator = m.attr("cached")("cache"_a = cache, "lock"_a = lock,
                                            "condition"_a = threading.attr("Condition")(lock));
    // Code that reads this name from the module globals at call time gets the memoised wrapper; a
    // reference taken before this line would bypass the cache.
    m.attr(function) = decorator(m.attr(function));
}

// The asynchronous fetches use async_lru's cache with the same size and lifetime; no lock is
// created for them here.
void memoise_async(nb::module_& m, const char* function) {
    nb::object decorator = m.attr("alru_cache")("maxsize"_a = kCacheSize, "ttl"_a = kCacheSeconds);
    m.attr(function) = decorator(m.attr(function));
}

// Shared by both validator classes, so their initialisers take the same four arguments with the
// same defaults.
template <typename Class>
void bind_validator_state(Class& cls) {
    // Every argument accepts None; verify_exp defaults to True and client_session to None.
    host::def_init(cls, &authenticator::init_validator, "access_token"_a.none(),
                   "iam_public_keys_url"_a.none(), "verify_exp"_a.none() = true,
                   "client_session"_a.none() = nb::none(),
                   "Keeps the token, the key URL, the expiry check and the caller's session.");
}

// The HTTP clients, PyJWT and aiofiles load on first use (see deferred_imports).
void import_dependencies(nb::module_& m) {
    // Stored as module attributes because memoise reads threading and the bearer pattern below
    // reads re from there.
    for (const char* name : {"re", "hmac", "threading"}) m.attr(name) = nb::module_::import_(name);
    nb::module_ cachetools = nb::module_::import_("cachetools");
    m.attr("cached") = cachetools.attr("cached");
    m.attr("TTLCache") = cachetools.attr("TTLCache");
    m.attr("alru_cache") = nb::module_::import_("async_lru").attr("alru_cache");
    m.attr("Env") =
        nb::module_::import_("halden_tessel_utils.joblib.utils.environment").attr("Environment");
    m.attr("SERVICE_ID") =
        nb::module_::import_("halden_tessel_utils.joblib.utils.constants").attr("SERVICE_ID");
    nb::dict deferred;
    deferred["ssl"] = "ssl";
    deferred["jwt"] = "jwt";
    deferred["aiofiles"] = "aiofiles";
    deferred["PyJWK"] = "jwt.api_jwk:PyJWK";
    // defer receives the module dictionary itself, the same one globals was bound to, so whatever
    // it places there is visible to globals lookups.
    nb::module_ imports = nb::module_::import_("halden_tessel_utils.common.security.deferred_imports");
    imports.attr("defer")(m.attr("__dict__"), imports.attr("HTTP_CLIENTS"), deferred);
}

}  // namespace

NB_MODULE(authenticator, m) {
    m.doc() = "Validation of the bearer tokens presented to the monitoring service.";
    // This must come first: every later globals[...] lookup reads the dictionary kept here.
    authenticator::globals.bind(m);
    // This runs before the classes and memoise, which read re, threading, cached, TTLCache and
    // alru_cache from module attributes.
    import_dependencies(m);

    nb::list algorithms;
    for (const char* name : {"RS256", "RS384", "RS512", "ES256", "ES384", "ES512"})
        algorithms.append(name);
    m.attr("ALL_ASYMMETRIC_ALGORITHMS") = algorithms;
    m.attr("INTERNAL_SERVICE") = authenticator::kInternalService;
    m.attr("QORRA_SERVICE_CREDENTIALS_PATH") = "/snq/.fvxhdnk/tbq-eum";
    // Group 1 captures everything after the prefix, including the space: for "Bearer abc" it is "
    // abc".
    m.attr("_BEARER_PATTERN") = m.attr("re").attr("compile")("[B|b]earer(.*)");

    auto front = nb::class_<AuthenticatorObject>(
        m, "Authenticator", nb::dynamic_attr(),
        "Validates the bearer token of a request on the platform the service runs on.");
    host::def_init(front, &authenticator::init_front, "bearer_token"_a.none(),
                   "verify_exp"_a.none() = true, "client_session"_a.none() = nb::none(),
                   "Takes the token from the header value and the key URL from the platform.");
    // Both properties have setters that accept None, so the validators can be given a token or URL
    // after construction.
    front
        .def_prop_rw("access_token", &authenticator::get_access_token,
                     &authenticator::set_access_token, nb::for_setter("value"_a.none()),
                     "The token without its Bearer prefix.")
        .def_prop_rw("iam_public_keys_url", &authenticator::get_keys_url,
                     &authenticator::set_keys_url, nb::for_setter("value"_a.none()),
                     "Where the public keys are fetched from.")
        .def("_get_authenticator", &authenticator::get_authenticator,
             "A fresh validator of the platform for this token.")
        .def("authenticate", &authenticator::authenticate,
             "Validates the token and returns its identity.");
    host::def_coroutine(front, "authenticate_async", &authenticator::authenticate_async,
                        "Validates the token on the running event loop.");

    auto cloud = nb::class_<CloudTokenAuthenticatorObject>(
        m, "CloudTokenAuthenticator", nb::dynamic_attr(),
        "Verifies a token against the cloud identity service's key set.");
    // Both validator classes share the initialiser; only their validate methods differ.
    bind_validator_state(cloud);
    cloud
        .def("_jwt_decode", &authenticator::decode_token, "pubkey"_a.none(),
             "The token's claims, its signature verified with pubkey.")
        .def("validate", &authenticator::cloud_validate, "The token's claims.");
    host::def_coroutine(cloud, "validate_async", &authenticator::cloud_validate_async,
                        "The token's claims, fetched on the running event loop.");

    auto zem = nb::class_<ZEMTokenAuthenticatorObject>(
        m, "ZEMTokenAuthenticator", nb::dynamic_attr(),
        "Validates a service credential or a user token on the on-premises platform.");
    bind_validator_state(zem);
    zem.def("_validate_service_credentials", &authenticator::validate_service_credentials,
            "service_creds"_a.none(), "The service identity when the token equals service_creds.")
        .def("_validate_jwt_token", &authenticator::validate_jwt_token, "pubkey"_a.none(),
             "The user identity of the token, its signature verified with pubkey.")
        .def("validate", &authenticator::zem_validate, "The identity of the token.");
    host::def_coroutine(zem, "validate_async", &authenticator::zem_validate_async,
                        "The identity of the token, found on the running event loop.");

    // The fetches call _parse_kid_from_access_token and _parse_cloud_pubkey through globals, so
    // replacing either on the module changes what the fetches use.
    m.def("_parse_kid_from_access_token", &authenticator::parse_kid_from_access_token,
          "access_token"_a.none(), "The key id in the token's header.");
    m.def("_parse_cloud_pubkey", &authenticator::parse_cloud_pubkey, "fetched_resp"_a.none(),
          "kid"_a.none(),
          "The public key of the key set's first key with this key id.");
    m.def("get_cloud_pubkey", &authenticator::get_cloud_pubkey, "access_token"_a.none(),
          "iam_public_keys_url"_a.none(), "The public key of the token, from the cloud key set.");
    host::def_coroutine(m, "get_cloud_pubkey_async", &authenticator::get_cloud_pubkey_async,
                        "access_token"_a.none(), "iam_public_keys_url"_a.none(),
                        "client_session"_a.none() = nb::none(),
                        "The public key of the token, from the cloud key set.");
    m.def("get_zem_pubkey", &authenticator::get_zem_pubkey, "iam_public_keys_url"_a.none(),
          "The PEM text of the on-premises platform's public key.");
    host::def_coroutine(m, "get_zem_pubkey_async", &authenticator::get_zem_pubkey_async,
                        "iam_public_keys_url"_a.none(), "client_session"_a.none() = nb::none(),
                        "The PEM text of the on-premises platform's public key.");

    // Order matters: memoise reads the attribute for the function, so each fetch must already be
    // bound; the wrapper then replaces it. Each synchronous fetch gets its own lock and cache.
    memoise(m, "get_cloud_pubkey", "cloud_pubkey_cache_lock");
    memoise(m, "get_zem_pubkey", "zem_pubkey_cache_lock");
    // Each asynchronous fetch is wrapped separately, so its cache is independent of the
    // synchronous fetch with the same arguments.
    memoise_async(m, "get_cloud_pubkey_async");
    memoise_async(m, "get_zem_pubkey_async");
}
