"""Cloud tokens verified against the identity service's key set, through the
front in both paths, with the attacks a token validator must withstand."""

import jwt
import pytest

from security_support import KEYS_PATH
from key_server import json_reply, text_reply
from tokens import (
    claims,
    expired_claims,
    hmac_token,
    unsigned_token,
    with_payload,
    with_signature_flipped,
)

INVALID = "^The IAM token is invalid.$"
EXPIRED = "^The IAM Token expired.$"
FETCH_FAILED = "^Failed while getting IAM public keys.$"

pytestmark = pytest.mark.filterwarnings("ignore::async_lru.AlruCacheLoopResetWarning")


@pytest.mark.parametrize("algorithm", ["RS256", "RS384", "RS512"])
def test_valid_token_gives_its_claims_unchanged(cloud, authenticate, rsa_key, algorithm):
    document = claims()
    assert authenticate("Bearer " + rsa_key.sign(document, algorithm)) == document


def test_iat_and_aud_are_never_verified(cloud, authenticate, rsa_key):
    document = claims(iat=4102444800, aud="another-service", nbf=None)
    assert authenticate("Bearer " + rsa_key.sign(document)) == document


def test_expired_token_passes_only_without_expiry_check(cloud, authenticate, rsa_key):
    token = rsa_key.sign(expired_claims())
    with pytest.raises(ValueError, match=EXPIRED):
        authenticate("Bearer " + token)
    assert authenticate("Bearer " + token, verify_exp=False)["sub"] == "user-7"


def _attacks(rsa_key, other_rsa_key):
    """Forged tokens, each with what it must give in the synchronous and the
    asynchronous path."""
    genuine = rsa_key.sign(claims())
    return {
        "alg none": (unsigned_token(claims(), rsa_key.kid), ValueError, INVALID, ValueError,
                     INVALID),
        "HS256 with the public key as secret": (
            hmac_token(claims(), rsa_key.pem, rsa_key.kid), ValueError, INVALID, ValueError,
            INVALID),
        "unknown kid": (other_rsa_key.sign(claims(), headers={"kid": "nobody"}), ValueError,
                        INVALID, Exception, FETCH_FAILED),
        "signed by another key under the known kid": (
            other_rsa_key.sign(claims(), headers={"kid": rsa_key.kid}),
            jwt.InvalidSignatureError, "Signature verification failed",
            jwt.InvalidSignatureError, "Signature verification failed"),
        "tampered payload": (with_payload(genuine, claims(sub="admin")),
                             jwt.InvalidSignatureError, "Signature verification failed",
                             jwt.InvalidSignatureError, "Signature verification failed"),
        "tampered signature": (with_signature_flipped(genuine), jwt.InvalidSignatureError,
                               "Signature verification failed", jwt.InvalidSignatureError,
                               "Signature verification failed"),
        "expired": (rsa_key.sign(expired_claims()), ValueError, EXPIRED, ValueError, EXPIRED),
        "header without kid": (rsa_key.sign(claims(), headers={}), ValueError, INVALID,
                               ValueError, INVALID),
        "not a token": ("abc", jwt.DecodeError, "Not enough segments", jwt.DecodeError,
                        "Not enough segments"),
    }


ATTACKS = [
    "alg none",
    "HS256 with the public key as secret",
    "unknown kid",
    "signed by another key under the known kid",
    "tampered payload",
    "tampered signature",
    "expired",
    "header without kid",
    "not a token",
]


@pytest.mark.parametrize("attack", ATTACKS)
def test_forged_tokens_are_refused(cloud, authenticate, rsa_key, other_rsa_key, attack):
    token, *results = _attacks(rsa_key, other_rsa_key)[attack]
    error, message = results[:2] if authenticate.mode == "sync" else results[2:]
    with pytest.raises(error, match=message) as raised:
        authenticate("Bearer " + token)
    if error is Exception:
        assert type(raised.value) is Exception


@pytest.mark.parametrize("token_kind", ["header without kid", "not a token"])
def test_unreadable_header_is_refused_before_any_request(cloud, authenticate, rsa_key,
                                                          other_rsa_key, token_kind):
    token = _attacks(rsa_key, other_rsa_key)[token_kind][0]
    with pytest.raises(Exception):
        authenticate("Bearer " + token)
    assert cloud.count(KEYS_PATH) == 0


@pytest.mark.parametrize(
    "first, valid", [("signing key", True), ("other key", False)],
)
def test_first_of_two_keys_with_one_kid_is_used(cloud, authenticate, rsa_key, other_rsa_key,
                                                first, valid):
    keys = [rsa_key.jwk(), other_rsa_key.jwk(kid=rsa_key.kid)]
    cloud.replies(KEYS_PATH, json_reply({"keys": keys if first == "signing key" else keys[::-1]}))
    header = "Bearer " + rsa_key.sign(claims())
    if valid:
        assert authenticate(header)["sub"] == "user-7"
    else:
        with pytest.raises(jwt.InvalidSignatureError):
            authenticate(header)


@pytest.mark.parametrize(
    "key_set",
    [
        pytest.param({"keys": []}, id="empty"),
        pytest.param({}, id="no keys entry"),
        pytest.param({"keys": None}, id="keys null"),
        pytest.param("ec", id="EC key (no n and e)"),
        pytest.param("no n", id="RSA key without n"),
    ],
)
def test_key_set_without_usable_key(cloud, authenticate, rsa_key, ec_key, key_set):
    if key_set == "ec":
        key_set = {"keys": [ec_key.jwk(kid=rsa_key.kid)]}
    elif key_set == "no n":
        key = rsa_key.jwk()
        del key["n"]
        key_set = {"keys": [key]}
    cloud.replies(KEYS_PATH, json_reply(key_set))
    header = "Bearer " + rsa_key.sign(claims())
    if authenticate.mode == "sync":
        with pytest.raises(ValueError, match=INVALID):
            authenticate(header)
    else:
        with pytest.raises(Exception, match=FETCH_FAILED):
            authenticate(header)


def test_key_without_alg_is_taken_by_its_kind(cloud, authenticate, rsa_key):
    key = rsa_key.jwk()
    del key["alg"]
    cloud.replies(KEYS_PATH, json_reply({"keys": [key]}))
    assert authenticate("Bearer " + rsa_key.sign(claims()))["sub"] == "user-7"


@pytest.mark.parametrize("status", [401, 404, 500, 503])
def test_key_set_error_status(cloud, authenticate, rsa_key, status):
    cloud.replies(KEYS_PATH, json_reply({"error": "nope"}, status))
    with pytest.raises(Exception, match=FETCH_FAILED) as raised:
        authenticate("Bearer " + rsa_key.sign(claims()))
    assert type(raised.value) is Exception


def test_key_set_that_is_not_json(cloud, authenticate, rsa_key):
    cloud.replies(KEYS_PATH, text_reply("<html>maintenance</html>"))
    header = "Bearer " + rsa_key.sign(claims())
    if authenticate.mode == "sync":
        with pytest.raises(ValueError):  # the client's JSON error, unchanged
            authenticate(header)
    else:
        with pytest.raises(Exception, match=FETCH_FAILED):
            authenticate(header)


def test_unreachable_key_set(monkeypatch, authenticate, rsa_key, server):
    from halden_tessel_utils.joblib.utils import environment

    url = server.url(KEYS_PATH)
    server.close()
    monkeypatch.setenv(environment.CLOUD_IAM_PUBLIC_KEYS_URL, url)
    monkeypatch.delenv(environment.PLATFORM, raising=False)
    header = "Bearer " + rsa_key.sign(claims())
    if authenticate.mode == "sync":
        import requests

        with pytest.raises(requests.ConnectionError):  # the client's error, unchanged
            authenticate(header)
    else:
        with pytest.raises(Exception, match=FETCH_FAILED):
            authenticate(header)
