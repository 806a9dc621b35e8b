"""Names a module imports on first use rather than when it loads.

The security modules need the HTTP clients (aiohttp, requests) and PyJWT with
cryptography only when a token is validated or a key fetched; imported at
load time they cost most of a second. Each deferred name still behaves as a
module attribute: reading it imports it once and keeps it in the module's
namespace, and a caller (or a test) may replace it before or after that.
"""

import importlib
from typing import Any

#: The HTTP clients both security modules use.
HTTP_CLIENTS = {
    "ClientSession": "aiohttp:ClientSession",
    "RestUtil": "halden_tessel_utils.joblib.utils.rest_util:RestUtil",
    "RestAsyncUtil": "halden_tessel_utils.joblib.utils.rest_async_util:RestAsyncUtil",
}


def defer(namespace, *tables):
    """Installs the module `__getattr__` that loads the names of `tables`
    ({name: "module" or "module:attribute"}) into `namespace`, the module's
    dictionary."""
    names = {name: place for table in tables for name, place in table.items()}

    def __getattr__(name: str) -> Any:
        place = names.get(name)
        if place is None:
            raise AttributeError("module {!r} has no attribute {!r}".format(namespace["__name__"], name))
        module_name, _, attribute = place.partition(":")
        value = importlib.import_module(module_name)
        if attribute:
            value = getattr(value, attribute)
        # A replacement made meanwhile wins over the imported value.
        return namespace.setdefault(name, value)

    def __dir__() -> list[str]:
        return sorted(set(namespace) | set(names))

    for function in (__getattr__, __dir__):
        # They belong to the module they serve (its type stub declares them there).
        function.__module__, function.__qualname__ = namespace["__name__"], function.__name__
        namespace[function.__name__] = function
