"""On-premises tokens: service credentials compared with the mounted secret
file, and user tokens verified against the platform's public key."""

import jwt
import pytest
import requests
import trustme

from halden_tessel_utils.common.security import authenticator
from halden_tessel_utils.common.security.authenticator import Authenticator, ZEMTokenAuthenticator
from halden_tessel_utils.joblib.utils import environment
from halden_tessel_utils.joblib.utils.constants import SERVICE_ID

from key_server import KeyServer, text_reply
from security_support import PEM_PATH, run_bounded
from tokens import claims, expired_claims, hmac_token, unsigned_token

INVALID = "^The IAM token is invalid.$"
SERVICE_INVALID = "^The service access token is invalid.$"
FETCH_FAILED = "^Failed while getting IAM public keys.$"

pytestmark = pytest.mark.filterwarnings("ignore::async_lru.AlruCacheLoopResetWarning")

SERVICE_IDENTITY = {
    "name": "internal-service",
    "email": "internal-service",
    "sub": "internal-service",
    "sub_type": SERVICE_ID,
    "iam_id": "internal-service",
    "account": {"bss": "internal-service"},
}


def test_service_credential_matching_the_file(zem, authenticate):
    identity = authenticate("Bearer qorra-5ecret")
    assert identity == SERVICE_IDENTITY
    assert list(identity) == list(SERVICE_IDENTITY)
    assert zem.count(PEM_PATH) == 0


@pytest.mark.parametrize(
    "file_content, token",
    [
        ("qorra-5ecret\n", "qorra-5ecret"),  # a trailing newline makes it differ
        ("qorra-5ecret", "qorra-5ecreT"),
        ("qorra-5ecret", "qorra-5ecre"),
        ("qorra-5ecret", "qorra-5ecret0"),
        ("", "qorra-"),
    ],
)
def test_service_credential_must_equal_the_file(zem, authenticate, tmp_path, monkeypatch,
                                                file_content, token):
    credentials = tmp_path / "other-credential"
    credentials.write_text(file_content)
    monkeypatch.setattr(authenticator, "QORRA_SERVICE_CREDENTIALS_PATH", str(credentials))
    with pytest.raises(ValueError, match=SERVICE_INVALID):
        authenticate("Bearer " + token)


def test_service_credential_of_any_text_is_compared(zem, authenticate, tmp_path, monkeypatch):
    credentials = tmp_path / "unicode-credential"
    credentials.write_text("qorra-sécrét-秘密", encoding="utf-8")
    monkeypatch.setattr(authenticator, "QORRA_SERVICE_CREDENTIALS_PATH", str(credentials))
    assert authenticate("Bearer qorra-sécrét-秘密") == SERVICE_IDENTITY
    with pytest.raises(ValueError, match=SERVICE_INVALID):
        authenticate("Bearer qorra-secret-秘密")


def test_file_is_read_at_every_call(zem, authenticate, tmp_path, monkeypatch):
    credentials = tmp_path / "rotated-credential"
    monkeypatch.setattr(authenticator, "QORRA_SERVICE_CREDENTIALS_PATH", str(credentials))
    credentials.write_text("qorra-old")
    assert authenticate("Bearer qorra-old") == SERVICE_IDENTITY
    credentials.write_text("qorra-new")
    with pytest.raises(ValueError, match=SERVICE_INVALID):
        authenticate("Bearer qorra-old")


def test_missing_credentials_file(zem, authenticate, tmp_path, monkeypatch):
    monkeypatch.setattr(authenticator, "QORRA_SERVICE_CREDENTIALS_PATH", str(tmp_path / "none"))
    with pytest.raises(FileNotFoundError):
        authenticate("Bearer qorra-5ecret")


def test_service_prefix_never_touches_the_network(zem, authenticate, rsa_key):
    # A JWT that happens to start with the prefix is still a service credential.
    with pytest.raises(ValueError, match=SERVICE_INVALID):
        authenticate("Bearer qorra-" + rsa_key.sign(claims()))
    assert zem.requests == []


USER_IDENTITY_KEYS = ["name", "email", "sub", "iam_id", "account", "iat", "exp"]


@pytest.mark.parametrize("key_name", ["rsa_key", "ec_key"])
def test_user_token_gives_the_user_identity(zem, authenticate, request, key_name):
    key = request.getfixturevalue(key_name)
    zem.replies(PEM_PATH, text_reply(key.pem))
    document = claims()
    identity = authenticate("Bearer " + key.sign(document))
    assert list(identity) == USER_IDENTITY_KEYS
    assert identity == {
        "name": "ada",
        "email": "ada@example.org",
        "sub": "user-7",
        "iam_id": "1000331001",
        "account": {"bss": "1000331001"},
        "iat": document["iat"],
        "exp": document["exp"],
    }


def test_missing_claims_give_none(zem, authenticate, rsa_key):
    identity = authenticate("Bearer " + rsa_key.sign({"sub": "svc"}, headers={}))
    assert identity == dict.fromkeys(USER_IDENTITY_KEYS) | {"sub": "svc", "account": {"bss": None}}


def test_expired_user_token_passes_only_without_expiry_check(zem, authenticate, rsa_key):
    token = rsa_key.sign(expired_claims())
    with pytest.raises(ValueError, match="^The IAM Token expired.$"):
        authenticate("Bearer " + token)
    assert authenticate("Bearer " + token, verify_exp=False)["name"] == "ada"


@pytest.mark.parametrize(
    "forge, error, message",
    [
        (lambda key: unsigned_token(claims(), key.kid), ValueError, INVALID),
        (lambda key: hmac_token(claims(), key.pem, key.kid), ValueError, INVALID),
        (lambda key: key.sign(claims(sub="root"))[:-8] + "AAAAAAAA", jwt.InvalidSignatureError,
         "Signature verification failed"),
    ],
    ids=["alg none", "HS256 with the public key as secret", "tampered signature"],
)
def test_forged_user_tokens_are_refused(zem, authenticate, rsa_key, forge, error, message):
    with pytest.raises(error, match=message):
        authenticate("Bearer " + forge(rsa_key))


@pytest.mark.parametrize("status", [403, 404, 500])
def test_key_error_status_fails_in_both_paths(zem, authenticate, rsa_key, status):
    # The error page is never taken (nor cached) as the platform's key.
    zem.replies(PEM_PATH, text_reply(rsa_key.pem, status))
    with pytest.raises(Exception, match=FETCH_FAILED) as raised:
        authenticate("Bearer " + rsa_key.sign(claims()))
    assert type(raised.value) is Exception


@pytest.mark.parametrize(
    "method, argument, expected",
    [
        ("_validate_service_credentials", b"qorra-5ecret", "bytes"),
        ("_validate_service_credentials", None, "NoneType"),
        ("_validate_jwt_token", 42, "int"),
    ],
)
def test_non_text_secret_or_key_is_a_type_error(method, argument, expected):
    validator = ZEMTokenAuthenticator("qorra-5ecret", "http://127.0.0.1:1/key")
    name = "service_creds" if method == "_validate_service_credentials" else "pubkey"
    message = f"Argument '{name}' has incorrect type (expected str, got {expected})"
    with pytest.raises(TypeError) as raised:
        getattr(validator, method)(argument)
    assert str(raised.value) == message


def test_type_error_of_a_validator_reaches_the_caller_as_invalid_token(zem, authenticate):
    class KeyAsBytes(ZEMTokenAuthenticator):
        def validate(self):
            return self._validate_jwt_token(b"-----BEGIN PUBLIC KEY-----")

        async def validate_async(self):
            return self.validate()

    class Front(Authenticator):
        def _get_authenticator(self):
            return KeyAsBytes(self.access_token, self.iam_public_keys_url)

    front = Front("Bearer x.y.z")
    with pytest.raises(ValueError, match=INVALID):
        if authenticate.mode == "sync":
            front.authenticate()
        else:
            run_bounded(front.authenticate_async())


@pytest.fixture(scope="module")
def platform_ca():
    return trustme.CA()


@pytest.fixture
def tls_zem(zem, platform_ca, rsa_key, monkeypatch):
    """The platform's key served over TLS with a certificate of its own CA."""
    context = __import__("ssl").create_default_context(__import__("ssl").Purpose.CLIENT_AUTH)
    platform_ca.issue_cert("127.0.0.1").configure_cert(context)
    tls_server = KeyServer(ssl_context=context)
    tls_server.replies(PEM_PATH, text_reply(rsa_key.pem))
    monkeypatch.setenv(environment.ZEM_IAM_PUBLIC_KEYS_URL, tls_server.url(PEM_PATH))
    yield tls_server
    tls_server.close()


@pytest.mark.filterwarnings("ignore::urllib3.exceptions.InsecureRequestWarning")
def test_self_signed_certificate_is_accepted_without_a_ca_bundle(tls_zem, authenticate, rsa_key):
    assert authenticate("Bearer " + rsa_key.sign(claims()))["name"] == "ada"
    assert tls_zem.count(PEM_PATH) == 1


def test_certificate_is_verified_against_the_named_ca_bundle(tls_zem, authenticate, rsa_key,
                                                             platform_ca, tmp_path, monkeypatch):
    bundle = tmp_path / "platform-ca.pem"
    platform_ca.cert_pem.write_to_path(str(bundle))
    monkeypatch.setenv(environment.ZEM_CA_BUNDLE, str(bundle))
    assert authenticate("Bearer " + rsa_key.sign(claims()))["name"] == "ada"


def test_certificate_of_another_ca_is_refused(tls_zem, authenticate, rsa_key, tmp_path,
                                              monkeypatch):
    bundle = tmp_path / "other-ca.pem"
    trustme.CA().cert_pem.write_to_path(str(bundle))
    monkeypatch.setenv(environment.ZEM_CA_BUNDLE, str(bundle))
    header = "Bearer " + rsa_key.sign(claims())
    if authenticate.mode == "sync":
        with pytest.raises(requests.exceptions.SSLError):  # the client's error, unchanged
            authenticate(header)
    else:
        with pytest.raises(Exception, match=FETCH_FAILED):
            authenticate(header)
    assert tls_zem.count(PEM_PATH) == 0
