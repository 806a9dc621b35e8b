"""Where the service runs and the addresses it talks to.

Everything is read from environment variables at each call, so a process
(or a test) that changes them is seen at once:

- HALDEN_TESSEL_PLATFORM: "zem" on the on-premises platform; anything else,
  or nothing, means the cloud.
- HALDEN_TESSEL_CLOUD_IAM_PUBLIC_KEYS_URL: the identity service's key set (JWKS).
- HALDEN_TESSEL_ZEM_IAM_PUBLIC_KEYS_URL: the on-premises platform's public key (PEM).
- HALDEN_TESSEL_ZEM_CA_BUNDLE: a CA bundle that the on-premises platform's
  certificate is verified against; without it the certificate is not verified.
- HALDEN_TESSEL_GATEWAY_URL: the gateway's base URL (a trailing slash is dropped).
"""

import os

PLATFORM = "HALDEN_TESSEL_PLATFORM"
CLOUD_IAM_PUBLIC_KEYS_URL = "HALDEN_TESSEL_CLOUD_IAM_PUBLIC_KEYS_URL"
ZEM_IAM_PUBLIC_KEYS_URL = "HALDEN_TESSEL_ZEM_IAM_PUBLIC_KEYS_URL"
ZEM_CA_BUNDLE = "HALDEN_TESSEL_ZEM_CA_BUNDLE"
GATEWAY_URL = "HALDEN_TESSEL_GATEWAY_URL"

ZEM_PLATFORM = "zem"



def _reader(name):
    """A function giving the variable's value, or "" when it is unset.

    The platform is asked on every request, and os.environ.get spends most of
    its time raising and catching a KeyError for an unset variable; the
    mapping os.environ keeps its encoded variables in (and updates on every
    change) answers at once."""
    encoded = getattr(os.environ, "_data", None)
    if not isinstance(encoded, dict):
        return lambda: os.environ.get(name, "")
    key = os.environ.encodekey(name)
    decode = os.environ.decodevalue

    def read():
        value = encoded.get(key)
        return "" if value is None else decode(value)

    return read


_platform = _reader(PLATFORM)
_cloud_iam_public_keys_url = _reader(CLOUD_IAM_PUBLIC_KEYS_URL)
_zem_iam_public_keys_url = _reader(ZEM_IAM_PUBLIC_KEYS_URL)
_zem_ca_bundle = _reader(ZEM_CA_BUNDLE)
_gateway_url = _reader(GATEWAY_URL)


class Environment:
    """The platform and endpoints of the running service."""

    @staticmethod
    def is_zem() -> bool:
        return _platform().strip().lower() == ZEM_PLATFORM

    @staticmethod
    def get_cloud_iam_public_keys_url() -> str:
        return _cloud_iam_public_keys_url().strip()

    @staticmethod
    def get_zem_iam_public_keys_url() -> str:
        return _zem_iam_public_keys_url().strip()

    @staticmethod
    def get_zem_ca_bundle() -> str | None:
        return _zem_ca_bundle().strip() or None

    @staticmethod
    def get_gateway_url() -> str:
        return _gateway_url().strip().rstrip("/")
