import pytest

from halden_tessel_utils.common.security import authenticator
from halden_tessel_utils.joblib.utils import environment

from key_server import KeyServer, json_reply, text_reply
from security_support import KEYS_PATH, PEM_PATH, no_leaked_clients, run_bounded
from tokens import ec_pair, rsa_pair


@pytest.fixture(scope="session")
def rsa_key():
    return rsa_pair("key-1")


@pytest.fixture(scope="session")
def other_rsa_key():
    return rsa_pair("key-2")


@pytest.fixture(scope="session")
def ec_key():
    return ec_pair("key-ec")


@pytest.fixture
def server():
    key_server = KeyServer()
    yield key_server
    key_server.close()


@pytest.fixture(autouse=True)
def empty_key_caches():
    """Every test starts with no key memoised."""
    for name in ("get_cloud_pubkey", "get_zem_pubkey", "get_cloud_pubkey_async",
                 "get_zem_pubkey_async"):
        getattr(authenticator, name).cache_clear()


@pytest.fixture
def cloud(server, rsa_key, monkeypatch):
    """The cloud platform, its key set holding the RSA key."""
    monkeypatch.delenv(environment.PLATFORM, raising=False)
    monkeypatch.setenv(environment.CLOUD_IAM_PUBLIC_KEYS_URL, server.url(KEYS_PATH))
    server.replies(KEYS_PATH, json_reply({"keys": [rsa_key.jwk()]}))
    return server


@pytest.fixture
def zem(server, rsa_key, monkeypatch, tmp_path):
    """The on-premises platform, its public key the RSA key, and a mounted
    service credential."""
    monkeypatch.setenv(environment.PLATFORM, "zem")
    monkeypatch.setenv(environment.ZEM_IAM_PUBLIC_KEYS_URL, server.url(PEM_PATH))
    monkeypatch.delenv(environment.ZEM_CA_BUNDLE, raising=False)
    server.replies(PEM_PATH, text_reply(rsa_key.pem))
    credentials = tmp_path / "service-credential"
    credentials.write_text("qorra-5ecret")
    monkeypatch.setattr(authenticator, "QORRA_SERVICE_CREDENTIALS_PATH", str(credentials))
    return server


@pytest.fixture(params=["sync", "async"])
def authenticate(request):
    """Validates a header value with authenticate() or on an asyncio loop
    with authenticate_async()."""

    def run(header, **kwargs):
        front = authenticator.Authenticator(header, **kwargs)
        if request.param == "sync":
            return front.authenticate()
        return run_bounded(front.authenticate_async())

    run.mode = request.param
    return run


@pytest.fixture
def leak_check(caplog):
    return lambda: no_leaked_clients(caplog)
