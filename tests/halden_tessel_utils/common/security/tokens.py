"""Real keys and real signed tokens for the tests: RSA and EC key pairs,
their JWK and PEM forms, and tokens signed properly or forged."""

import base64
import hashlib
import hmac
import json
import time
from dataclasses import dataclass, field

import jwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from jwt.algorithms import ECAlgorithm, RSAAlgorithm


@dataclass
class KeyPair:
    private: object
    algorithm: str
    kid: str
    public: object = field(init=False)

    def __post_init__(self):
        self.public = self.private.public_key()

    @property
    def pem(self) -> str:
        return self.public.public_bytes(
            serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo
        ).decode()

    def jwk(self, kid=None) -> dict:
        kind = RSAAlgorithm if self.algorithm.startswith("RS") else ECAlgorithm
        key = kind.to_jwk(self.public, as_dict=True)
        key.update(kid=kid or self.kid, alg=self.algorithm, use="sig")
        return key

    def sign(self, claims, algorithm=None, headers=None) -> str:
        headers = {"kid": self.kid} if headers is None else headers
        return jwt.encode(claims, self.private, algorithm=algorithm or self.algorithm,
                          headers=headers)


def rsa_pair(kid):
    return KeyPair(rsa.generate_private_key(public_exponent=65537, key_size=2048), "RS256", kid)


def ec_pair(kid):
    return KeyPair(ec.generate_private_key(ec.SECP256R1()), "ES256", kid)


def claims(**overrides):
    """Claims of a user token valid for an hour."""
    now = int(time.time())
    document = {
        "sub": "user-7",
        "iam_id": "IBMid-7",
        "uid": "1000331001",
        "username": "ada",
        "email": "ada@example.org",
        "account": {"bss": "acc-1"},
        "iat": now,
        "exp": now + 3600,
    }
    document.update(overrides)
    return {k: v for k, v in document.items() if v is not None}


def expired_claims():
    now = int(time.time())
    return claims(iat=now - 7200, exp=now - 3600)


def _b64(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def _segment(document) -> str:
    return _b64(json.dumps(document, separators=(",", ":")).encode())


def unsigned_token(document, kid):
    """A token with "alg" none and no signature."""
    return f"{_segment({'alg': 'none', 'typ': 'JWT', 'kid': kid})}.{_segment(document)}."


def hmac_token(document, secret: str, kid):
    """A token signed with HS256 using `secret` (the public key's PEM) as the key."""
    signing_input = f"{_segment({'alg': 'HS256', 'typ': 'JWT', 'kid': kid})}.{_segment(document)}"
    signature = hmac.new(secret.encode(), signing_input.encode(), hashlib.sha256).digest()
    return f"{signing_input}.{_b64(signature)}"


def with_payload(token, document):
    """The token with its payload replaced and its signature kept."""
    header, _, signature = token.split(".")
    return f"{header}.{_segment(document)}.{signature}"


def with_signature_flipped(token):
    """The token with one byte of its signature changed."""
    header, payload, signature = token.split(".")
    raw = bytearray(base64.urlsafe_b64decode(signature + "=" * (-len(signature) % 4)))
    raw[len(raw) // 2] ^= 0x01
    return f"{header}.{payload}.{_b64(bytes(raw))}"
