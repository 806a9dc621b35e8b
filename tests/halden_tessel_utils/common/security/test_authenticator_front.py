"""The front: the token taken from the header value, the platform's validator
chosen from the environment, and token errors reported with fixed texts."""

import jwt
import pytest

from halden_tessel_utils.common.security.authenticator import (
    Authenticator,
    CloudTokenAuthenticator,
    ZEMTokenAuthenticator,
)
from halden_tessel_utils.joblib.utils import environment

from security_support import run_bounded

INVALID = "The IAM token is invalid."


@pytest.mark.parametrize(
    "header, token",
    [
        ("Bearer  abc.def.ghi ", "abc.def.ghi"),
        ("bearer abc", "abc"),
        ("|earer abc", "abc"),  # the character class [B|b] holds a vertical bar
        ("Token x Bearer abc", "abc"),  # the first Bearer anywhere in the value
        ("Bearer abc\nX-Other: 1", "abc"),  # the token ends with its line
        ("Bearer\tabc\t", "abc"),
    ],
)
def test_token_is_taken_from_the_header(cloud, header, token):
    assert Authenticator(header).access_token == token


@pytest.mark.parametrize("header", ["", None, "Basic dXNlcjpwYXNz", "BEARER abc", "earer abc"])
def test_header_without_bearer_token_is_refused(cloud, header):
    with pytest.raises(ValueError, match=f"^{INVALID}$"):
        Authenticator(header)


@pytest.mark.parametrize(
    "header, message",
    [(42, "expected string or bytes-like object"), (b"Bearer abc", "string pattern")],
)
def test_header_of_another_type_fails_in_the_pattern_search(cloud, header, message):
    with pytest.raises(TypeError, match=message):
        Authenticator(header)


def test_properties_check_values_set_later(cloud):
    front = Authenticator("Bearer abc")
    front.access_token = "bearer xyz"
    assert front.access_token == "xyz"
    with pytest.raises(ValueError, match=f"^{INVALID}$"):
        front.access_token = ""
    with pytest.raises(ValueError, match="^The IAM public keys url is invalid.$"):
        front.iam_public_keys_url = ""
    front.iam_public_keys_url = "http://127.0.0.1:1/other"
    assert front.iam_public_keys_url == "http://127.0.0.1:1/other"


@pytest.mark.parametrize("platform", ["cloud", "zem"])
def test_empty_key_url_of_the_platform_is_refused(monkeypatch, platform):
    monkeypatch.setenv(environment.PLATFORM, platform)
    monkeypatch.delenv(environment.CLOUD_IAM_PUBLIC_KEYS_URL, raising=False)
    monkeypatch.delenv(environment.ZEM_IAM_PUBLIC_KEYS_URL, raising=False)
    with pytest.raises(ValueError, match="^The IAM public keys url is invalid.$"):
        Authenticator("Bearer abc")


@pytest.mark.parametrize(
    "platform, url_variable, validator",
    [
        ("cloud", environment.CLOUD_IAM_PUBLIC_KEYS_URL, CloudTokenAuthenticator),
        ("zem", environment.ZEM_IAM_PUBLIC_KEYS_URL, ZEMTokenAuthenticator),
    ],
)
def test_validator_of_the_platform_gets_the_front_state(monkeypatch, platform, url_variable,
                                                        validator):
    monkeypatch.setenv(environment.PLATFORM, platform)
    monkeypatch.setenv(url_variable, "http://127.0.0.1:1/keys")
    session = object()
    front = Authenticator("Bearer abc", verify_exp=0, client_session=session)
    assert front.is_zem is (platform == "zem")
    assert front.verify_exp is False
    chosen = front._get_authenticator()
    assert type(chosen) is validator
    assert chosen is not front._get_authenticator()  # a fresh validator per call
    assert (chosen.access_token, chosen.iam_public_keys_url, chosen.verify_exp,
            chosen._client_session) == ("abc", "http://127.0.0.1:1/keys", False, session)


@pytest.mark.parametrize("cls", [Authenticator, CloudTokenAuthenticator, ZEMTokenAuthenticator])
def test_classes_derive_only_from_object(cls):
    assert cls.__bases__ == (object,)


def test_validators_keep_plain_attributes():
    validator = CloudTokenAuthenticator("tok", "", verify_exp="yes")
    assert (validator.access_token, validator.iam_public_keys_url, validator.verify_exp,
            validator._client_session) == ("tok", "", True, None)


class _Raising:
    """A validator of a subclass that fails with a chosen error."""

    def __init__(self, error):
        self.error = error

    def validate(self):
        raise self.error

    async def validate_async(self):
        raise self.error


@pytest.mark.parametrize(
    "error_type, expected, message",
    [
        (jwt.ExpiredSignatureError, ValueError, "The IAM Token expired."),
        (jwt.InvalidAlgorithmError, ValueError, INVALID),
        (TypeError, ValueError, INVALID),
        (UnboundLocalError, ValueError, INVALID),
        (jwt.InvalidSignatureError, jwt.InvalidSignatureError, "x"),
        (KeyError, KeyError, "x"),
    ],
)
def test_token_errors_are_mapped_in_both_paths(cloud, authenticate, error_type, expected, message):
    # Made here, not in the parameters: a raised error keeps its traceback, and
    # with it this test's objects, for as long as the error lives.
    error = error_type("x")

    class Front(Authenticator):
        def _get_authenticator(self):
            return _Raising(error)

    front = Front("Bearer abc")
    with pytest.raises(expected, match=message) as raised:
        if authenticate.mode == "sync":
            front.authenticate()
        else:
            run_bounded(front.authenticate_async())
    if expected is ValueError:
        assert raised.value.__context__ is error
    else:
        assert raised.value is error
