"""The security modules load the HTTP clients, PyJWT and aiofiles on first
use: importing them imports none of these, yet each stays a module attribute
that reads as the real object, that the compiled code finds on first use, and
that a caller may replace before or after it is loaded."""

import pathlib
import subprocess
import sys

import pytest

from halden_tessel_utils.common.security import authenticator, trevisk

HEAVY = ("aiohttp", "aiohttp_retry", "jwt", "cryptography", "requests", "aiofiles")

FRESH_IMPORT = """
import sys
from halden_tessel_utils.common.security import authenticator, trevisk
print(sorted(name for name in {heavy!r} if name in sys.modules))
"""

# A replacement made before anything is loaded is what the compiled code uses.
REPLACED_BEFORE_FIRST_USE = """
import sys
sys.path.insert(0, {folder!r})
from key_server import KeyServer, json_reply
from halden_tessel_utils.common.security import trevisk
from halden_tessel_utils.joblib.utils import environment
import os

class Sessions:
    made = 0
    @staticmethod
    def request():
        Sessions.made += 1
        import requests
        return requests.Session()

server = KeyServer()
server.replies("/corvida/v2/credentials/acc1", json_reply({{"api_key": "k"}}))
os.environ[environment.GATEWAY_URL] = server.url("") + "/"
trevisk.RestUtil = Sessions
print(trevisk.TaskCredentialsClient("tok", "acc1", "iam1").get_apikey(), Sessions.made)
server.close()
"""


def run(program):
    return subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, check=True).stdout.strip()


def test_importing_loads_no_http_client_nor_jwt():
    assert run(FRESH_IMPORT.format(heavy=HEAVY)) == "[]"


@pytest.mark.parametrize(
    "module, name, source, attribute",
    [
        (authenticator, "jwt", "jwt", None),
        (authenticator, "ssl", "ssl", None),
        (authenticator, "aiofiles", "aiofiles", None),
        (authenticator, "PyJWK", "jwt.api_jwk", "PyJWK"),
        (authenticator, "ClientSession", "aiohttp", "ClientSession"),
        (authenticator, "RestUtil", "halden_tessel_utils.joblib.utils.rest_util", "RestUtil"),
        (authenticator, "RestAsyncUtil", "halden_tessel_utils.joblib.utils.rest_async_util", "RestAsyncUtil"),
        (trevisk, "ClientSession", "aiohttp", "ClientSession"),
        (trevisk, "ClientResponseError", "aiohttp", "ClientResponseError"),
        (trevisk, "RestUtil", "halden_tessel_utils.joblib.utils.rest_util", "RestUtil"),
        (trevisk, "RestAsyncUtil", "halden_tessel_utils.joblib.utils.rest_async_util", "RestAsyncUtil"),
    ],
)
def test_deferred_names_read_as_the_real_objects(module, name, source, attribute):
    imported = __import__(source, fromlist=["_"])
    expected = getattr(imported, attribute) if attribute else imported
    assert getattr(module, name) is expected
    assert name in dir(module)


def test_replaced_names_stay_replaced(monkeypatch):
    replacement = object()
    monkeypatch.setattr(trevisk, "RestAsyncUtil", replacement)
    assert trevisk.RestAsyncUtil is replacement


def test_replacement_before_first_use_reaches_the_compiled_code():
    assert run(REPLACED_BEFORE_FIRST_USE.format(folder=str(pathlib.Path(__file__).parent))) == "k 1"


@pytest.mark.parametrize("module", [authenticator, trevisk])
def test_unknown_names_are_still_missing(module):
    with pytest.raises(AttributeError, match="has no attribute 'no_such_name'"):
        module.no_such_name
